#pragma once

#include "app/localfolder/YVDeleteAlertManager.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class YVAlertQueue;
class YVMergeBase;

// The mass-delete confirmation: local deletions of items the server has are held back until the deleting
// has stopped for a moment, then let go silently (a few found after a logout) or put to the user in one
// alert: go on (the server copies are deleted) or restore (the items come back from the Trash, and what
// is not there comes back from the server through a resync of its folder).
//
// Additions, checks and the state they read run on the serial queue "com.yorvi.delete.alert"; the alert is
// shown through the alert queue on the main queue, the restore runs on a background queue, and every
// completion is called on the main queue. Times run on the shared clock.
class YVDeleteAlertQueue final : public YVDeleteAlertManager
{
public:
    // What the confirmation asks of the rest of the program; live() gives the real ones.
    struct Neighbours
    {
        // The current user's sync root; nothing when there is none.
        std::function<std::optional<std::string>()> syncRoot;
        std::function<bool()> isLoggedIn;
        // Starts sync over as after a login (the watch lost events: the disk is read again).
        std::function<void()> restartSync;
        // The file manager's resynchronise action on one folder.
        std::function<void(const std::string& folder)> resynchronize;
        // The tree node of a local path, if the tree has one.
        std::function<std::shared_ptr<YVMergeBase>(const std::string& path, bool isDirectory)> treeNode;
        // The trash folders where items of the sync root's volume go.
        std::function<std::vector<std::string>(const std::string& nearPath)> trashFolders;
        // Forgets the last-synced record of a node and of everything below it, so that the next decision
        // takes the server's item for new and fetches it instead of deleting it there.
        std::function<void(const std::shared_ptr<YVMergeBase>& node)> forgetSyncedRecord;
        // The delete-alert setting.
        std::function<void(bool enabled)> setDeleteAlertEnable;

        static Neighbours live();
    };

    // Holding the count of items plus Trash entries from which nothing is moved back any more: every item
    // then comes back through a resync.
    static constexpr std::size_t kRestoreLimit = 1'000'001;

    YVDeleteAlertQueue(YVAlertQueue& alerts, Neighbours neighbours);
    ~YVDeleteAlertQueue() override;
    YVDeleteAlertQueue(const YVDeleteAlertQueue&) = delete;
    YVDeleteAlertQueue& operator=(const YVDeleteAlertQueue&) = delete;

    // An empty path re-checks the waiting items.
    void deleteAlert(const std::string& path, std::int64_t fileNO, bool isFolder, bool isLogoutDel,
                     Completion complete) override;
    void setIsEventDropped(bool dropped) override;
    void setIsStopWatch(bool stopped) override;

    // Returns once the work queued on the serial queue so far has run.
    void flush();
    // The paths waiting for a check, in arrival order.
    std::vector<std::string> waitingPaths();
    // YES while an alert or a restore is under way.
    bool isDeleteAlertProcessing();

private:
    struct Core;
    std::shared_ptr<Core> core_;
};
