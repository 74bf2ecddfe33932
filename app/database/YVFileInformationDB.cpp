#include "app/database/YVFileInformationDB.h"

#include "app/database/YVDBText.h"
#include "app/synctree/YVEnumConverter.h"

#include <fmt/format.h>

void YVFileInformationDB::setFileName(std::string_view name)
{
    fileName_ = YVDBText::nfd(name);
}

void YVFileInformationDB::setRelativePath(std::string_view path)
{
    relativePath_ = YVDBText::nfd(path);
}

void YVFileInformationDB::setParentPath(std::string_view path)
{
    parentPath_ = YVDBText::nfd(path);
}

std::string YVFileInformationDB::description() const
{
    return fmt::format("\nrelativePath: {}, date: {}, size: {}, storeState: {}, resourceKey: {}", relativePath_,
                       fileTime, fileSize, YVEnumConverter::stringFromStoreState(storeState), resourceKey);
}
