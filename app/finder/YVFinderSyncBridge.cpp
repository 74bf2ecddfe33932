/*
 * Holds the process-wide bridge pointer and the fallback used while it is null. The fallback sends
 * nothing: its calls log or just return. Its folder walk passes each item to the virtual
 * single-path call, so a derived bridge that overrides only that one still gets whole folders.
 */
#include "app/finder/YVFinderSyncBridge.h"

#include "app/engine/seam/YVCoreSyncController.h"
#include "app/logging/YVLog.h"
#include "platform/core/NoDestructor.h"

#include <atomic>
#include <filesystem>
#include <system_error>

namespace {
std::atomic<YVFinderSyncBridge*> installed{nullptr};
} // namespace

void YVFinderSyncBridge::setupSyncPath(const std::string& path)
{
    YVLogInfo(YVLogCategorySyncControl, "no Finder side yet, sync path not sent: {}", path);
}

void YVFinderSyncBridge::updateSyncStatusWithSyncPath(const std::string&, std::uint16_t) {}

void YVFinderSyncBridge::updateSyncStatusWithFolderPath(const std::string& folderPath, std::uint16_t syncStatus)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::recursive_directory_iterator it(folderPath, fs::directory_options::none, error);
    const auto& controller = YVCoreSyncController::sharedInstance();
    // An error while opening or advancing ends the whole walk: items after an unreadable
    // sub-folder get no badge, those sent before keep theirs. The stop test runs before each item.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (controller.isSyncEngineStoped())
            return;
        updateSyncStatusWithSyncPath(it->path().string(), syncStatus);
    }
    if (error)
        YVLogWarn(YVLogCategorySyncControl, "badges below {} not all sent: {}", folderPath, error.message());
}

void YVFinderSyncBridge::migrateDataAfterRenameFolder(const std::string& folderPath, const std::string& destFolderPath)
{
    // The Finder side keeps no badge data yet: the badges of the new path are sent as its items sync.
    YVLogInfo(YVLogCategorySyncControl, "no Finder side yet, badge data not moved: {} -> {}", folderPath,
              destFolderPath);
}

void YVFinderSyncBridge::clearFinderSyncStatus()
{
    YVLogInfo(YVLogCategorySyncControl, "no Finder side yet, badges not cleared");
}

bool YVFinderSyncBridge::waitUntilSent(std::chrono::milliseconds)
{
    // Nothing is queued here, so there is nothing to wait for.
    return true;
}

YVFinderSyncBridge& YVFinderSyncBridge::shareBridge()
{
    static platform::NoDestructor<YVFinderSyncBridge> logging;
    // Loaded once, so the test and the use see the same pointer even when setShared(nullptr) runs
    // in between.
    auto* bridge = installed.load();
    return bridge ? *bridge : *logging;
}

bool YVFinderSyncBridge::hasShared()
{
    return installed.load() != nullptr;
}

void YVFinderSyncBridge::setShared(YVFinderSyncBridge* bridge)
{
    installed.store(bridge);
}
