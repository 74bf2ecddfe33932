#pragma once

#include "finder-extension/YVFinderMenuModel.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The file-manager module's state, free of GLib objects: the statuses the helper sent, the sync roots and
// the pending menu request, all behind one mutex. Host messages arrive on the connector's listener thread;
// lookups and menu requests come from the file manager's main thread. No lock is held while calling out.
class YVFinderSyncCore
{
public:
    struct Hooks
    {
        // Posts a broadcast and returns the number of observers it reached; returns at once.
        std::function<std::size_t(const std::string& name, const std::optional<std::string>& object)> post;
        // The shown state of the item at this NFD path may have changed (any thread).
        std::function<void(const std::string& nfdPath)> statusChanged;
        // Every shown item may have changed: the roots or the whole cache went.
        std::function<void()> allChanged;
    };

    explicit YVFinderSyncCore(Hooks hooks, std::chrono::milliseconds menuBudget = std::chrono::milliseconds(500));

    // The host port's handler: (text, id) -> reply; the reply depends on the id alone.
    std::string receivedHostMessgae(const std::optional<std::string>& text, std::int32_t messageId);

    // One main bit (syncing, failed, cloud, synced, kept on disk in that order) plus locked, else link.
    static std::uint16_t getByIconPriority(std::uint16_t status);
    static std::string nfdOf(const std::string& text);

    // True when the path (any form) is a sync root or below one.
    bool isInsideSyncRoot(const std::string& path) const;
    struct Lookup
    {
        bool inRoot = false;
        // Whether the application has named its sync roots yet: before, no item is known to lie outside them.
        bool rootsKnown = false;
        // The NFD form the path is looked up and its item registered under.
        std::string key;
        std::optional<std::uint16_t> status;
    };
    // The shown status of a path at or below a root, looked up by its NFD form; a miss posts the file-icon
    // broadcast and returns at once. Never waits for anything but the mutex.
    Lookup lookupForDisplay(const std::string& path);
    std::size_t statusCount() const;
    std::vector<std::string> syncRoots() const;

    // The menu request: posts the selection and waits for the application's description. None when no
    // path lies in a root, nobody observes the request, or no description came within the budget.
    std::optional<YVFinderMenuModel> menusWillBeShowedWithPaths(const std::vector<std::string>& paths);
    // A click: posts the task's paths and action to the application.
    void menuItemClicked(const YVFinderMenuItemTask& task);

private:
    void syncStatusChanged(const std::string& path, std::uint16_t status);
    void applyStatusList(const std::optional<std::string>& text);
    void applyStatus(const std::optional<std::string>& text);
    void setupSyncDirectoryWithMessage(const std::string& text, bool rootBadge);
    void shouldShowMenuWithMessage(const std::optional<std::string>& text);
    void signalMenu(std::optional<YVFinderMenuModel> menu);
    bool isInsideSyncRootLocked(const std::string& nfdPath) const;

    const Hooks hooks_;
    const std::chrono::milliseconds menuBudget_;
    mutable std::mutex mutex_;
    std::condition_variable menuSignal_;
    // Keyed by the path as received; looked up by NFD form.
    std::unordered_map<std::string, std::uint16_t> statusInfo_;
    std::vector<std::string> syncRootsNfd_;
    std::string waitPath_;
    std::optional<YVFinderMenuModel> waitMenu_;
    std::uint64_t menuRequest_ = 0;
    std::uint64_t menuSignalled_ = 0;
};
