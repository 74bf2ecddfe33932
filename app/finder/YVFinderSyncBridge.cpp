#include "app/finder/YVFinderSyncBridge.h"

#include "app/logging/YVLog.h"

#include <atomic>

namespace {
std::atomic<YVFinderSyncBridge*> installed{nullptr};
} // namespace

void YVFinderSyncBridge::setupSyncPath(const std::string& path)
{
    YVLogInfo(YVLogCategorySyncControl, "no Finder side yet, sync path not sent: {}", path);
}

void YVFinderSyncBridge::updateSyncStatusWithSyncPath(const std::string&, std::uint16_t) {}

void YVFinderSyncBridge::clearFinderSyncStatus()
{
    YVLogInfo(YVLogCategorySyncControl, "no Finder side yet, badges not cleared");
}

YVFinderSyncBridge& YVFinderSyncBridge::shareBridge()
{
    static YVFinderSyncBridge logging;
    auto* bridge = installed.load();
    return bridge ? *bridge : logging;
}

void YVFinderSyncBridge::setShared(YVFinderSyncBridge* bridge)
{
    installed.store(bridge);
}
