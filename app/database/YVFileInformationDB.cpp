#include "app/database/YVFileInformationDB.h"

#include "app/database/YVDBText.h"

#include <fmt/format.h>

namespace {

// The name of a store state as the log shows it.
const char* storeStateName(int64_t state)
{
    switch (state) {
    case 1:
        return "Online";
    case 2:
        return "Cache";
    case 3:
        return "Local";
    default:
        return "None";
    }
}

} // namespace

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
                       fileTime, fileSize, storeStateName(storeState), resourceKey);
}
