/*
 * Writes and copies files through POSIX descriptors, so that success is reported only after the
 * data has been flushed and closed without an error. replaceFile and copyFile both send their
 * bytes through writeAll, and both delete the file they created when a later step fails. The
 * injected-error helpers sit beside the real system calls and add the errors chosen with
 * setFaultForTesting. That fault is the only state shared between calls, and faultLock guards it.
 */
#include "core/SafeFileWrite.h"
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::mutex faultLock;
SafeFileWrite::Fault fault;
// Lets ordinary writes skip the mutex: the helpers test this flag first and take faultLock only
// when a fault is set.
std::atomic<bool> faultSet { false };

juce::Result failure (const juce::String& step, const juce::File& file, int error)
{
    return juce::Result::fail (step + " '" + file.getFullPathName() + "': " + juce::String (std::strerror (error)));
}

/** The injected error for this write of `numBytes` (0: none), and how many bytes to write
    before it. */
int injectedWriteError (size_t& numBytes)
{
    if (! faultSet.load())
        return 0;

    const std::lock_guard<std::mutex> sl (faultLock);
    if (fault.bytesBeforeWriteFailure < 0)
        return 0;

    // With 10 bytes allowed, a write of 4 passes and leaves 6; a following write of 8 is cut to 6
    // and returns the error. The allowance is then 0, so later writes fail before their first
    // byte.
    if ((juce::int64) numBytes <= fault.bytesBeforeWriteFailure)
    {
        fault.bytesBeforeWriteFailure -= (juce::int64) numBytes;
        return 0;
    }

    numBytes = (size_t) fault.bytesBeforeWriteFailure;
    fault.bytesBeforeWriteFailure = 0;
    return fault.error;
}

// The member pointer selects the flag to test, failSync or failClose; both report the same
// fault.error.
int injectedError (bool SafeFileWrite::Fault::*which)
{
    if (! faultSet.load())
        return 0;

    const std::lock_guard<std::mutex> sl (faultLock);
    return fault.*which ? fault.error : 0;
}

// Closes the descriptor even when the flush failed, so that it does not leak, and returns the
// first error met, or 0.
int syncAndClose (int fd)
{
    int error = 0;
    if (::fsync (fd) != 0)
        error = errno;
    else if (const int injected = injectedError (&SafeFileWrite::Fault::failSync))
        error = injected;

    if (::close (fd) != 0 && error == 0)
        error = errno;
    else if (const int injected = injectedError (&SafeFileWrite::Fault::failClose); injected != 0 && error == 0)
        error = injected;

    return error;
}

void syncFolderOf (const juce::File& file)
{
    // Makes the rename itself last; a folder that cannot be opened or flushed (some file
    // systems refuse) leaves the file written all the same.
    const int fd = ::open (file.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}

/** Reads up to numBytes, going on after partial reads; the count read, or -1. */
ssize_t readAll (int fd, char* data, size_t numBytes)
{
    size_t done = 0;
    while (done < numBytes)
    {
        const auto n = ::read (fd, data + done, numBytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // A read of 0 is the end of the file, so a count below numBytes tells the caller that the
        // file ended there.
        if (n == 0)
            break;
        done += (size_t) n;
    }
    return (ssize_t) done;
}

/** Compares the two open files from the start, byte for byte; false on a difference or
    an error. */
bool sameContents (int a, int b, juce::int64 size)
{
    // After a copy both offsets stand at the end of their files, so they are rewound before
    // anything is compared.
    if (::lseek (a, 0, SEEK_SET) != 0 || ::lseek (b, 0, SEEK_SET) != 0)
        return false;

    constexpr size_t chunk = 64 * 1024;
    juce::HeapBlock<char> bufferA (chunk), bufferB (chunk);
    juce::int64 compared = 0;

    for (;;)
    {
        const auto na = readAll (a, bufferA.get(), chunk);
        const auto nb = readAll (b, bufferB.get(), chunk);
        // readAll fills the chunk unless the file ends, so unequal counts mean unequal lengths.
        // The sign is tested before memcmp, where -1 as a size_t would be an enormous length.
        if (na < 0 || na != nb || std::memcmp (bufferA.get(), bufferB.get(), (size_t) na) != 0)
            return false;
        compared += na;
        if (na == 0)
            return compared == size;
    }
}
} // namespace

//==============================================================================
juce::Result SafeFileWrite::writeAll (int fd, const void* data, size_t numBytes)
{
    auto* bytes = static_cast<const char*> (data);

    while (numBytes > 0)
    {
        auto toWrite = numBytes;
        // May lower toWrite, even to 0. The shortened write still happens and the error is
        // returned after it, which leaves a partly written file as a disk that fills up would.
        const int injected = injectedWriteError (toWrite);

        const auto written = toWrite > 0 ? ::write (fd, bytes, toWrite) : (ssize_t) 0;
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return juce::Result::fail (std::strerror (errno));

        bytes += written;
        numBytes -= (size_t) written;

        if (injected != 0)
            return juce::Result::fail (std::strerror (injected));
    }

    return juce::Result::ok();
}

juce::Result SafeFileWrite::replaceFile (const juce::File& target, const juce::File& temporary, const void* data, size_t numBytes)
{
    // O_EXCL makes the open fail when the name is already taken, so the unlink calls further down
    // remove only a file made here.
    const int fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return failure ("Couldn't create", temporary, errno);

    auto written = writeAll (fd, data, numBytes);
    // Run even after a failed write, to release the descriptor; the write's own error is the one
    // reported then.
    const int closeError = syncAndClose (fd);

    if (written.wasOk() && closeError != 0)
        written = juce::Result::fail (std::strerror (closeError));

    if (written.failed())
    {
        ::unlink (temporary.getFullPathName().toRawUTF8());
        return juce::Result::fail ("Couldn't write '" + temporary.getFullPathName() + "': " + written.getErrorMessage());
    }

    // rename() replaces the target in one step (File::moveFileTo would delete it first).
    if (std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        // Saved at once, because unlink may overwrite errno.
        const int error = errno;
        ::unlink (temporary.getFullPathName().toRawUTF8());
        return failure ("Couldn't replace", target, error);
    }

    syncFolderOf (target);
    return juce::Result::ok();
}

juce::Result SafeFileWrite::copyFile (const juce::File& source, const juce::File& destination)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the fstat check then
    // turns away whatever is not a regular file.
    const int in = ::open (source.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return failure ("Couldn't read", source, errno);

    struct stat info {};
    if (::fstat (in, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (in);
        return failure ("Couldn't read", source, EINVAL);
    }

    // Opened for reading as well, because sameContents reads the copy back through this
    // descriptor. The process's umask still applies to the permission bits given here.
    const int out = ::open (destination.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                            info.st_mode & 07777);
    if (out < 0)
    {
        const int error = errno;
        ::close (in);
        return failure ("Couldn't create", destination, error);
    }

    auto copied = juce::Result::ok();
    {
        constexpr size_t chunk = 64 * 1024;
        juce::HeapBlock<char> buffer (chunk);

        for (;;)
        {
            const auto n = readAll (in, buffer.get(), chunk);
            if (n < 0)
            {
                copied = failure ("Couldn't read", source, errno);
                break;
            }
            if (n == 0)
                break;

            if (const auto w = writeAll (out, buffer.get(), (size_t) n); w.failed())
            {
                copied = juce::Result::fail ("Couldn't write '" + destination.getFullPathName() + "': " + w.getErrorMessage());
                break;
            }
        }
    }

    // Flushed, then read back: what the disk holds must be what the source holds.
    if (copied.wasOk())
    {
        if (::fsync (out) != 0)
            copied = failure ("Couldn't write", destination, errno);
        else if (const int injected = injectedError (&Fault::failSync))
            copied = failure ("Couldn't write", destination, injected);
    }

    if (copied.wasOk())
    {
        // The source is measured again after the copying, so a source whose size changed in the
        // meantime fails the check.
        struct stat sourceNow {}, copy {};
        if (::fstat (in, &sourceNow) != 0 || ::fstat (out, &copy) != 0 || copy.st_size != sourceNow.st_size
            || ! sameContents (in, out, (juce::int64) sourceNow.st_size))
            copied = juce::Result::fail ("The copy '" + destination.getFullPathName() + "' does not match the original");
    }

    ::close (in);
    // The close comes after the comparison, which needs both descriptors open. Its error counts
    // only when no earlier step has failed.
    if (::close (out) != 0 && copied.wasOk())
        copied = failure ("Couldn't write", destination, errno);
    else if (const int injected = injectedError (&Fault::failClose); injected != 0 && copied.wasOk())
        copied = failure ("Couldn't write", destination, injected);

    if (copied.failed())
        ::unlink (destination.getFullPathName().toRawUTF8());
    else
        syncFolderOf (destination);

    return copied;
}

void SafeFileWrite::setFaultForTesting (const Fault& f)
{
    const std::lock_guard<std::mutex> sl (faultLock);
    fault = f;
    // A default Fault (-1, false, false) clears the flag, which switches the injection off again.
    faultSet = f.bytesBeforeWriteFailure >= 0 || f.failSync || f.failClose;
}
