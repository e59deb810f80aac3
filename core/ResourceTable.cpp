#include "core/ResourceTable.h"

#include "BinaryData.h"
#include "lumarcoreCommonBinaryData.h"

const ResourceTable& getProductResourceTable() noexcept
{
    static const ResourceTable table { BinaryData::namedResourceListSize,
                                       BinaryData::namedResourceList,
                                       BinaryData::originalFilenames,
                                       &BinaryData::getNamedResource,
                                       &BinaryData::getNamedResourceOriginalFilename };
    return table;
}

const ResourceTable& getCommonResourceTable() noexcept
{
    static const ResourceTable table { lumarcoreCommonBinaryData::namedResourceListSize,
                                       lumarcoreCommonBinaryData::namedResourceList,
                                       lumarcoreCommonBinaryData::originalFilenames,
                                       &lumarcoreCommonBinaryData::getNamedResource,
                                       &lumarcoreCommonBinaryData::getNamedResourceOriginalFilename };
    return table;
}
