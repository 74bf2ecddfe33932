/*
 * Keeps the current log folder under a mutex, next to a default that the constructor works out
 * once from the user's cache folder.
 */
#include "app/logging/LogHelperMac.h"

#include "app/logging/Immortal.h"

#include "platform/files/XdgPaths.h"

namespace {

constexpr const char* kLogFolderSuffix = "//log";

} // namespace

LogHelperMac& LogHelperMac::instance()
{
    static Immortal<LogHelperMac> helper;
    return helper.value;
}

LogHelperMac::LogHelperMac()
{
    const std::string cache = platform::xdg::cacheHome();
    // Without a cache folder both paths stay empty instead of becoming "//log".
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
    // Needs no lock, as only the constructor writes this path.
    return defaultLogPath_;
}
