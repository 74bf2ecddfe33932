/*
 * Stores a file record's names and paths in NFD and formats the record for logs, with the store
 * state written as a name.
 */
#include "app/database/YVFileInformationDB.h"

#include "app/database/YVDBText.h"
#include "app/synctree/YVEnumConverter.h"

#include <fmt/format.h>

void YVFileInformationDB::setFileName(std::string_view name)
{
    // Names that differ only in composed or decomposed accents end up equal under operator==.
    YVDBText::assignNfd(fileName_, name);
}

void YVFileInformationDB::setRelativePath(std::string_view path)
{
    YVDBText::assignNfd(relativePath_, path);
}

void YVFileInformationDB::setParentPath(std::string_view path)
{
    YVDBText::assignNfd(parentPath_, path);
}

std::string YVFileInformationDB::description() const
{
    return fmt::format("\nrelativePath: {}, date: {}, size: {}, storeState: {}, resourceKey: {}", relativePath_,
                       fileTime, fileSize, YVEnumConverter::stringFromStoreState(storeState), resourceKey);
}
