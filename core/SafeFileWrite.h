#pragma once

#include <juce_core/juce_core.h>

/** Writes whose every step is checked: each write (partial writes are continued), the
    flush to the disk (fsync) and the close. The framework's streams report a write into
    their buffer as done; a full disk shows only later, when nobody looks. These do not
    return success before the bytes are on the disk. Any thread; no locks of their own but
    the test hook's. */
namespace SafeFileWrite
{
/** Writes every byte to the descriptor; the system's error when any write fails. */
juce::Result writeAll (int fd, const void* data, size_t numBytes);

/** Replaces the target with the bytes in one step: they go to `temporary` (created new,
    never an existing file; read and write for the owner, read for others), which is flushed to the disk
    and closed, then renamed over the target; the folder is flushed after. A power loss
    leaves the old or the new file, never a partial one. On any failure the temporary is
    removed, the target is as it was, and the result names the step that failed. */
juce::Result replaceFile (const juce::File& target, const juce::File& temporary, const void* data, size_t numBytes);

/** Copies a regular file to `destination` (created new, with the source's permission
    bits), flushed to the disk and closed, then reads the copy back and compares its size
    and bytes with the source. On any failure the copy is removed. */
juce::Result copyFile (const juce::File& source, const juce::File& destination);

/** Test hook, process-wide: makes the writes of this module fail as a full or failing
    disk would. */
struct Fault
{
    /** Writes fail (with `error`) once this many more bytes have been written; -1: never. */
    juce::int64 bytesBeforeWriteFailure = -1;
    /** The flush to the disk, or the close, fails with `error`. */
    bool failSync = false, failClose = false;
    int error = 28; // ENOSPC
};
void setFaultForTesting (const Fault& fault);
} // namespace SafeFileWrite
