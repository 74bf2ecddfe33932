#pragma once

#include "platform/channel/BroadcastOptions.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <utility>
#include <vector>

class BadgeHelper;
class FinderConnector;

namespace platform {
class BroadcastObserver;
class OperationQueue;
} // namespace platform

// The helper service's handler of one application connection: merges each badge status with what it
// knows of the path and its children, keeps the result in the process's cache, lifts it up the parent
// folders and forwards it to the file-manager module in the reduced form the module shows. It remembers
// the connection's sync roots, re-sends everything when the module restarts, moves cached statuses when
// a folder is renamed and adds the keep-online item to single-folder menus.
//
// Messages arrive one at a time on the connection's thread; parent updates wait in a list (a folder waiting
// once, with its latest status) that one operation of the helper's operation queue works through (it holds
// the helper weakly), or the connection's thread at the end of a batch of badges. The roots and the list are
// guarded by mutexes.
class YVFinderHelper : public std::enable_shared_from_this<YVFinderHelper>
{
public:
    // A root folder: its path plus the (device, inode) it had when announced. Linux has no file
    // references, so a moved root is only noticed, not followed.
    struct RootReference
    {
        dev_t device = 0;
        ino_t inode = 0;
    };

    struct Services
    {
        FinderConnector* connector = nullptr;  // default: the process's connector
        BadgeHelper* badges = nullptr;         // default: the process's cache
        platform::BroadcastOptions broadcasts; // where the restart and file-icon broadcasts meet
    };

    // Makes a helper, starts observing the module's restart broadcast and connects the connector.
    static std::shared_ptr<YVFinderHelper> create(Services services);
    static std::shared_ptr<YVFinderHelper> create();
    ~YVFinderHelper();
    YVFinderHelper(const YVFinderHelper&) = delete;
    YVFinderHelper& operator=(const YVFinderHelper&) = delete;

    // One message of the application: 0 badge update, 2 sync roots, 6 menu description, 11 clear;
    // every other id is ignored.
    void sendMessage(const std::optional<std::string>& text, std::int32_t messageId);
    // One badge of a batch: as message 0 with this path and status, but its folders wait for the batch's end
    // (liftWaitingFolders), not for the helper's queue.
    void badgeUpdate(const std::string& path, std::uint16_t status);
    // Lifts the folders waiting now on the caller's thread (the end of a batch of badges, which was their gathering):
    // the batch's merges and lifts then do not take turns at the cache's lock with the helper's queue.
    void liftWaitingFolders();
    // A folder of a sync root was renamed or moved: its cached statuses move with it.
    void migrateDataAfterRenameFolder(const std::optional<std::string>& oldPath,
                                      const std::optional<std::string>& newPath);
    // The module restarted: re-send the roots and the whole cache.
    void extensionRestarted();

    std::map<std::string, RootReference> syncRootFolderInfo() const;
    // Waits until the queued parent updates and sends have run (tests, benchmark).
    bool waitUntilIdle(std::chrono::milliseconds bound);

    struct Key
    {
    };
    YVFinderHelper(Key, Services services);

private:
    void badgeUpdateMessage(const std::optional<std::string>& text);
    // A badge update's merge; no status is taken as 0.
    // `liftByQueue`: the helper's queue lifts the folders; else the caller does (a batch, at its end).
    void applyBadge(const std::string& path, std::optional<std::uint16_t> incoming, bool liftByQueue);
    void syncRoots(const std::string& text);
    void menuDescription(const std::optional<std::string>& text);
    void clear();
    // The status into the cache, then to the module.
    void sendStatus(const std::string& path, std::uint16_t status);
    // The status to the module, when one may listen.
    void announceStatus(const std::string& path, std::uint16_t status);
    void sendRootsText(const std::string& text);
    void clearDescendants(const std::string& path);
    void queueParentUpdate(const std::string& parent, std::uint16_t status, bool liftByQueue);
    void runParentUpdates();
    // Takes the folders waiting now and lifts them; false when none waited. The end of the queue's run
    // (`endOfRun`) finding none lets the next badge queue a run again.
    bool liftWaiting(bool endOfRun);
    void updateParents(std::string path, std::uint16_t status);
    bool isSyncRoot(const std::string& path) const;
    bool hasSyncRoots() const;
    bool canFreeFolder(const std::string& path) const;
    void postFileIcon(const std::string& path);

    FinderConnector& connector_;
    BadgeHelper& badges_;
    platform::BroadcastOptions broadcastOptions_;
    mutable std::mutex rootsMutex_;
    std::map<std::string, RootReference> syncRootFolderInfo_;
    // Held while a list of waiting folders is taken and lifted.
    std::mutex liftMutex_;
    std::mutex pendingMutex_;
    std::vector<std::pair<std::string, std::uint16_t>> pendingParents_;
    std::unordered_map<std::string, std::size_t> pendingIndex_;
    bool parentsQueued_ = false;
    std::unique_ptr<platform::OperationQueue> operationQueue_;
    std::unique_ptr<platform::BroadcastObserver> restartObserver_;
};
