#pragma once

/** A compiled-in resource table, as handed to the code that walks or queries it:
    the entry count, the identifiers, the source file names, the lookup by
    identifier and the lookup of a source file name by identifier.

    Lookups by name hash the name (31 x hash + each byte as a signed 8-bit value,
    unsigned 32-bit arithmetic) and match the hash alone; they return a pointer into
    constant data (followed by one zero byte that the size does not count), or null
    with size 0 for a null, empty or unknown name. The source file name lookup
    compares identifiers exactly and returns null for a null or unknown name.
    Thread-safe, allocation-free. */
struct ResourceTable
{
    int namedResourceListSize;
    const char* const* namedResourceList;
    const char* const* originalFilenames;
    const char* (*getNamedResource) (const char* resourceNameUTF8, int& dataSizeInBytes);
    const char* (*getNamedResourceOriginalFilename) (const char* resourceNameUTF8);
};

/** The product's own resources: background presets and its sprite sheets. */
const ResourceTable& getProductResourceTable() noexcept;

/** The shared interface resources (typefaces, preset dialog and browser images);
    its images are keyed behind `commonResourcePrefix`. */
const ResourceTable& getCommonResourceTable() noexcept;

inline constexpr const char* commonResourcePrefix = "lumarcoreCommonBinaryData/";
