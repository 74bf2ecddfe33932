/*
 * Normalises the paths of a sync configuration row and describes the row, leaving out empty paths
 * and a zero time.
 */
#include "app/database/YVLocalSyncInfo.h"

#include "app/database/YVDBText.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>

void YVLocalSyncInfo::setLocalPath(std::string_view path)
{
    localPath_ = YVDBText::nfd(path);
}

void YVLocalSyncInfo::setServerPath(std::string_view path)
{
    serverPath_ = YVDBText::nfd(path);
}

std::string YVLocalSyncInfo::description() const
{
    std::string text;
    if (!localPath_.empty())
        text += fmt::format("localpath : {}\r\n", localPath_);
    if (!serverPath_.empty())
        text += fmt::format("serverpath : {}\r\n", serverPath_);
    // Reads the member directly because syncNo() would overwrite it with the id, so logging would
    // change the record.
    text += fmt::format("syncno : {}\r\n", storedSyncNo_);
    text += fmt::format("syncType : {}\r\n", syncInfoType);
    if (lastTime != 0) {
        // The cast drops fractions and the time prints in UTC: 86400.9 gives 1970-01-02 00:00:00.
        const auto seconds = std::chrono::sys_seconds(std::chrono::seconds(static_cast<int64_t>(lastTime)));
        text += fmt::format("time : {:%Y-%m-%d %H:%M:%S} +0000", seconds);
    }
    return text;
}
