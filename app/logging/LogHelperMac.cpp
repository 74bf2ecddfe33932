#include "app/logging/LogHelperMac.h"

#include <cstdlib>

namespace {

constexpr const char* kLogFolderSuffix = "//log";

// The user's cache folder: $XDG_CACHE_HOME, else ~/.cache; empty when neither is known.
std::string userCacheFolder()
{
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
        return cache;
    if (const char* home = std::getenv("HOME"); home && home[0] != '\0')
        return std::string(home) + "/.cache";
    return {};
}

} // namespace

LogHelperMac& LogHelperMac::instance()
{
    static LogHelperMac helper;
    return helper;
}

LogHelperMac::LogHelperMac()
{
    const std::string cache = userCacheFolder();
    if (!cache.empty())
        defaultLogPath_ = cache + kLogFolderSuffix;
    logPath_ = defaultLogPath_;
}

void LogHelperMac::setLogPath(const std::string& path)
{
    std::lock_guard lock(mutex_);
    logPath_ = path;
}

std::string LogHelperMac::getLogPath()
{
    std::lock_guard lock(mutex_);
    return logPath_;
}

std::string LogHelperMac::getDefaultLogPath()
{
    return defaultLogPath_;
}
