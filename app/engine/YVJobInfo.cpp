/*
 * Joins a job's paths, kinds and folder flag into one log line, with the enums printed as their
 * numbers.
 */
#include "app/engine/YVJobInfo.h"

std::string YVJobInfo::description() const
{
    return "localPath:" + localPath + ", serverPath:" + serverPath + ", destPath:" + destPath +
           ", eventType:" + std::to_string(static_cast<std::int32_t>(eventType)) +
           ", syncType:" + std::to_string(static_cast<std::int64_t>(syncType)) +
           ", isFolder:" + std::to_string(isFolder ? 1 : 0);
}
