/*
 * Puts the two generated resource namespaces behind one ResourceTable layout, so that the same
 * code can walk or query either. Both tables are function-local statics: built on the first call,
 * even when two threads arrive together, and returned by reference.
 */
#include "core/ResourceTable.h"

#include "BinaryData.h"
#include "lumarcoreCommonBinaryData.h"

namespace
{
// The generated filename lookups compare with strcmp and would crash on a null name.
const char* productOriginalFilename (const char* name)
{
    return name != nullptr ? BinaryData::getNamedResourceOriginalFilename (name) : nullptr;
}

const char* commonOriginalFilename (const char* name)
{
    return name != nullptr ? lumarcoreCommonBinaryData::getNamedResourceOriginalFilename (name) : nullptr;
}
} // namespace

const ResourceTable& getProductResourceTable() noexcept
{
    // The initialisers must follow the field order of ResourceTable: the two name lists have the
    // same type, so swapping them would still compile and mix identifiers with file names.
    static const ResourceTable table { BinaryData::namedResourceListSize,
                                       BinaryData::namedResourceList,
                                       BinaryData::originalFilenames,
                                       &BinaryData::getNamedResource,
                                       &productOriginalFilename };
    return table;
}

const ResourceTable& getCommonResourceTable() noexcept
{
    static const ResourceTable table { lumarcoreCommonBinaryData::namedResourceListSize,
                                       lumarcoreCommonBinaryData::namedResourceList,
                                       lumarcoreCommonBinaryData::originalFilenames,
                                       &lumarcoreCommonBinaryData::getNamedResource,
                                       &commonOriginalFilename };
    return table;
}
