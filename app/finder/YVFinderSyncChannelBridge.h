#pragma once

#include "app/finder/YVFinderSyncBridge.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

class FinderHelperProxy;
namespace platform {
class BroadcastObserver;
class DispatchQueue;
} // namespace platform

// The Finder bridge over the local channel: badges, the sync root, menu descriptions and the clear go to
// the helper service (started from beside this program when nobody answers), and the module's
// broadcasts (menu wanted, menu clicked, badge wanted) are answered. Broadcasts are taken from the same
// user only. Every send returns at once; a serial queue of the proxy sends in order.
class YVFinderSyncChannelBridge final : public YVFinderSyncBridge
{
public:
    // The highest action code a menu click may carry.
    static constexpr int kLastMenuAction = 21;

    struct Settings
    {
        // The helper program; empty: "yorvi-sync-helper" beside this program's executable.
        std::string helperPath;
        // Arguments after the program name (the helper's idle time, say).
        std::vector<std::string> helperArguments;
        // The menu description (JSON text) for the JSON text of the selected paths; nothing: no menu.
        std::function<std::optional<std::string>(const std::string& pathsText)> menuItemInfo;
        // Runs a menu action on checked paths.
        std::function<void(const std::vector<std::string>& paths, int action)> menuAction;
        // YES while the sync engine is stopped; empty: the sync controller's state.
        std::function<bool()> isSyncEngineStopped;
        // Observe the module's broadcasts (a test may drive the handlers itself).
        bool observeBroadcasts = true;
    };

    explicit YVFinderSyncChannelBridge(Settings settings);
    ~YVFinderSyncChannelBridge() override;
    YVFinderSyncChannelBridge(const YVFinderSyncChannelBridge&) = delete;
    YVFinderSyncChannelBridge& operator=(const YVFinderSyncChannelBridge&) = delete;

    void setupSyncPath(const std::string& path) override;
    void updateSyncStatusWithSyncPath(const std::string& path, std::uint16_t syncStatus) override;
    void updateSyncStatusWithFolderPath(const std::string& folderPath, std::uint16_t syncStatus) override;
    void migrateDataAfterRenameFolder(const std::string& folderPath, const std::string& destFolderPath) override;
    void clearFinderSyncStatus() override;

    // The module's requests, as the broadcasts deliver them.
    void handleShowMenuContent(const std::string& pathsText);
    void menuItemClickedWithMessage(const std::optional<std::string>& message);
    void handleFileIconRequest(const std::optional<std::string>& path);

    // Installs the menu builder and the menu actions (in place of those of the settings).
    void setMenuHandlers(std::function<std::optional<std::string>(const std::string&)> menuItemInfo,
                         std::function<void(const std::vector<std::string>&, int)> menuAction);

    // The file manager loads its modules when it starts: nothing to switch on; logs whether ours is there.
    static void turnOnFinderSyncExtension();

    // Waits until the menu requests and messages queued so far went out; false when `bound` passed first.
    bool waitUntilSent(std::chrono::milliseconds bound) override;
    // The helper program this bridge starts.
    const std::string& helperPath() const { return settings_.helperPath; }
    // The process id of the helper this bridge started last (0: none yet).
    pid_t startedHelperPid() const { return startedHelper_.load(); }

    // Makes the process-wide channel bridge (once) and installs it as the shared bridge.
    static YVFinderSyncChannelBridge& install(Settings settings);
    static YVFinderSyncChannelBridge& install();

private:
    FinderHelperProxy& finderHelper();
    void send(const std::string& text, std::int32_t messageId);
    bool startHelper();
    bool isInsideSyncRoot(const std::string& path) const;
    bool engineStopped() const;
    bool walk(const std::string& folderPath, std::uint16_t syncStatus);

    Settings settings_;
    // Guards the settings' menu handlers, which the program installs after the bridge is made.
    mutable std::mutex handlerMutex_;
    mutable std::mutex rootMutex_;
    std::string syncRoot_;
    std::atomic<pid_t> startedHelper_{0};
    std::mutex helperMutex_;
    std::unique_ptr<FinderHelperProxy> finderHelper_;
    std::shared_ptr<platform::DispatchQueue> notiHandleQueue_;
    std::vector<std::unique_ptr<platform::BroadcastObserver>> observers_;
};
