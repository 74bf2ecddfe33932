#include "app/ui/model/YVDeleteAlertQueue.h"

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVRootFolderWriteAccess.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/logging/YVLog.h"
#include "app/session/records/YVLoginManager.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "app/ui/model/YVAlert.h"
#include "app/ui/model/YVAlertQueue.h"
#include "app/ui/model/YVUIText.h"
#include "platform/core/MainQueue.h"
#include "platform/core/SystemLog.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/Trash.h"
#include "platform/time/Clock.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <limits>
#include <map>
#include <set>

namespace {

constexpr const char* kDeleteAlertQueueLabel = "com.yorvi.delete.alert";
constexpr double kQuietSeconds = 2.0;
// Up to this many deletions found after a logout go on without a question.
constexpr std::size_t kSilentLogoutDeletions = 9;
constexpr std::string_view kMyDriveFolder = "My Drive.localized";
// The file manager menu's resynchronise action.
constexpr std::int64_t kResynchronizeAction = 20;

struct DeleteItem
{
    std::string path;
    std::int64_t fileNO = 0;
    bool isFolder = false;
    bool isLogoutDel = false;
    YVDeleteAlertManager::Completion complete;
};

using DeleteItems = std::vector<DeleteItem>;

double secondsNow()
{
    return std::chrono::duration<double>(platform::Clock::shared().now().time_since_epoch()).count();
}

std::string dateText()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(platform::Clock::shared().now()));
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return text;
}

std::size_t componentCount(std::string_view path)
{
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) + 1;
}

bool existsAt(const std::string& path)
{
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0;
}

// Why an item is never held back, or nothing when it is held. The sync root, "My Drive.localized" and the
// first level under the share, group and shared-drive folders are the account's own structure.
std::optional<std::string> reasonNotHeld(const std::string& path, const std::optional<std::string>& root)
{
    if (!root || root->empty())
        return "no sync root";
    const std::string prefix = *root + "/";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        return "outside the sync root";
    const std::string relative = path.substr(prefix.size());
    if (relative == kMyDriveFolder)
        return "the sync root's own folder";
    const bool inMyDrive = relative.compare(0, kMyDriveFolder.size() + 1, std::string(kMyDriveFolder) + "/") == 0;
    if (!inMyDrive && componentCount(relative) < 3)
        return "a root folder or a first-level shared folder";
    return std::nullopt;
}

// A folder is left out when a listed folder equals it or holds it (compared in decomposed form).
void addResyncFolder(std::vector<std::string>& folders, const std::string& folder)
{
    const std::string candidate = YVUnicodeText::decomposed(folder);
    for (const auto& listed : folders) {
        const std::string held = YVUnicodeText::decomposed(listed);
        if (candidate == held || candidate.rfind(held + "/", 0) == 0)
            return;
    }
    folders.push_back(folder);
}

using ForgetRecord = std::function<void(const std::shared_ptr<YVMergeBase>&)>;

// The item comes back from the server: not here, not synced before. Its last-synced record goes too, or
// the resync would read it back and take the missing item for deleted here.
void clearLocalAndDB(const std::shared_ptr<YVMergeBase>& node, const ForgetRecord& forget)
{
    node->setExistPos(YVExistPosition::Local, false);
    node->setExistPos(YVExistPosition::DB, false);
    if (forget)
        forget(node);
}

// Children that are not at `basePath` (or all of them when forced) come back from the server, down the
// whole subtree.
void resetChildExistPosOf(const YVMergeFolder& folder, const std::string& basePath, bool forceResetAll,
                          const ForgetRecord& forget)
{
    const auto resetIfGone = [&](const std::shared_ptr<YVMergeBase>& child) {
        if (forceResetAll || !existsAt(basePath + "/" + child->name()))
            clearLocalAndDB(child, forget);
    };
    folder.enumerateSubFiles(
        [&](const std::string&, const std::shared_ptr<YVMergeFile>& file, bool&) { resetIfGone(file); });
    folder.enumerateSubFolders([&](const std::string&, const std::shared_ptr<YVMergeFolder>& child, bool&) {
        resetIfGone(child);
        resetChildExistPosOf(*child, basePath + "/" + child->name(), forceResetAll, forget);
    });
}

void completeOnMain(const DeleteItem& item, bool confirmed)
{
    if (item.complete)
        platform::MainQueue::shared().post([complete = item.complete, confirmed] { complete(confirmed); });
}

std::string alertText(const DeleteItems& items, bool isLoginDelete)
{
    if (!isLoginDelete)
        return YVUIText::text("alert_logout_delete");
    const std::string name = YVPathText::lastPathComponent(items.front().path);
    if (items.size() == 1)
        return YVUIText::format("hybrid_delete_checkpopup_single", name);
    // "and 1 other item", "and 2 other items".
    const std::size_t others = items.size() - 1;
    return YVUIText::format(others == 1 ? "hybrid_delete_checkpopup#one" : "hybrid_delete_checkpopup",
                            std::vector<std::string>{name, std::to_string(others)});
}

} // namespace

YVDeleteAlertQueue::Neighbours YVDeleteAlertQueue::Neighbours::live()
{
    Neighbours neighbours;
    neighbours.syncRoot = [] { return YVPreferences::getUrlFormatRootDirectory(); };
    neighbours.isLoggedIn = [] { return YVLoginManager::defaultManager().userInfo().has_value(); };
    neighbours.restartSync = [] { YVCoreSyncController::sharedInstance().processAfterLoginFinish(); };
    // The menu's resynchronise action; a trailing "/" names the path a folder.
    neighbours.resynchronize = [](const std::string& folder) {
        YVCoreSyncController::finderMenuTask(folder.ends_with('/') ? folder : folder + "/", kResynchronizeAction);
    };
    neighbours.treeNode = [](const std::string& path, bool isDirectory) {
        return YVTreeNodeManger::getTreeNodeWithPath(path, isDirectory);
    };
    neighbours.trashFolders = [](const std::string& nearPath) { return platform::trash::trashFoldersFor(nearPath); };
    neighbours.forgetSyncedRecord = [](const std::shared_ptr<YVMergeBase>& node) {
        if (!YVSyncDataBaseMgr::shareManager().deleteLocalNodeFromSqlite(node))
            YVLogError(YVLogCategoryFileWatch, "synced record not forgotten: {}", node->getRelativePath());
    };
    neighbours.setDeleteAlertEnable = [](bool enabled) { YVPreferences::setDeleteAlertEnable(enabled); };
    return neighbours;
}

// The state lives on the serial queue; timers and the other queues hold the core, not the façade.
struct YVDeleteAlertQueue::Core : std::enable_shared_from_this<Core>
{
    Core(YVAlertQueue& alertQueue, Neighbours given)
        : alerts(alertQueue), neighbours(std::move(given)),
          queue(platform::DispatchQueue::create(kDeleteAlertQueueLabel))
    {
    }

    // ---- Serial queue ----

    void add(DeleteItem item)
    {
        if (item.isLogoutDel) {
            // A logout deletion behind a live one: the tree was built anew, so sync starts over before asking.
            if (!deleteItems.empty() && !deleteItems.front().isLogoutDel && reyncState == 0)
                reyncState = 1;
        } else {
            stopWatchDuration = 0.0;
        }
        if (!item.path.empty())
            hold(std::move(item));
        if (!deleteItems.empty() && !isDeleteAlertProcessing)
            scheduleCheck();
    }

    void hold(DeleteItem item)
    {
        auto reason = reasonNotHeld(item.path, neighbours.syncRoot());
        if (!reason && !neighbours.isLoggedIn())
            reason = "no user logged in";
        if (!reason && deleteItemPaths.count(item.path)) {
            reason = "already waiting";
            if (!item.isLogoutDel)
                markLive(item.path);
        }
        if (reason) {
            // Its caller marked the node: the answer "no" lets it know nothing will be deleted for it.
            YVLogInfo(YVLogCategoryFileWatch, "delete not held ({}): {}", *reason, item.path);
            completeOnMain(item, false);
            return;
        }
        if (!item.isLogoutDel)
            isLoginDelete = true;
        YVLogInfo(YVLogCategoryFileWatch, "add item: {}, login: {}", item.path, item.isLogoutDel ? 1 : 0);
        deleteItemPaths.insert(item.path);
        deleteItems.push_back(std::move(item));
    }

    // A pass may find an item gone before the watcher's event for it is read: the user removed it while it
    // was watched, so it is asked about as a live deletion, not passed on silently as one made meanwhile.
    void markLive(const std::string& path)
    {
        for (auto& waiting : deleteItems)
            if (waiting.path == path && waiting.isLogoutDel) {
                waiting.isLogoutDel = false;
                isLoginDelete = true;
            }
    }

    void scheduleCheck()
    {
        lastDeleteDate = std::max(lastDeleteDate, secondsNow());
        platform::SystemLog::write("DEL ALERT: check at " + dateText());
        queue->after(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(kQuietSeconds)),
                     [self = shared_from_this()] { self->showAlertIfNeeded(); });
    }

    void showAlertIfNeeded()
    {
        if (deleteItems.empty() || isStopWatch || secondsNow() - lastDeleteDate < stopWatchDuration + kQuietSeconds)
            return;
        if (reyncState == 1) {
            reyncState = 2;
            lastDeleteDate = secondsNow();
            platform::SystemLog::write("DEL ALERT: after login");
            neighbours.restartSync();
            return;
        }
        reyncState = 0;
        platform::SystemLog::write("DEL " + dateText());
        DeleteItems items = std::move(deleteItems);
        deleteItems.clear();
        deleteItemPaths.clear();
        if (!isLoginDelete && items.size() <= kSilentLogoutDeletions) {
            for (const auto& item : items)
                completeOnMain(item, true);
            return;
        }
        isDeleteAlertProcessing = true;
        std::stable_sort(items.begin(), items.end(), [](const DeleteItem& left, const DeleteItem& right) {
            return componentCount(left.path) < componentCount(right.path);
        });
        platform::MainQueue::shared().post([self = shared_from_this(),
                                            held = std::make_shared<DeleteItems>(std::move(items)),
                                            withBox = isLoginDelete] { self->showAlert(held, withBox); });
    }

    // The alert or restore has ended: items that came meanwhile are checked now.
    void finishProcessing()
    {
        isDeleteAlertProcessing = false;
        if (!deleteItems.empty())
            add(DeleteItem{});
        else
            isLoginDelete = false;
    }

    // An alert that ended without an answer deletes nothing and restores nothing: its items wait again,
    // ahead of newer ones, and are asked about at the next check.
    void takeBack(const DeleteItems& items)
    {
        DeleteItems waiting;
        for (const auto& item : items) {
            if (deleteItemPaths.count(item.path)) {
                YVLogInfo(YVLogCategoryFileWatch, "delete not held (already waiting): {}", item.path);
                completeOnMain(item, false);
                continue;
            }
            deleteItemPaths.insert(item.path);
            waiting.push_back(item);
        }
        deleteItems.insert(deleteItems.begin(), std::make_move_iterator(waiting.begin()),
                           std::make_move_iterator(waiting.end()));
        isDeleteAlertProcessing = false;
        add(DeleteItem{});
    }

    // ---- Main queue ----

    void showAlert(const std::shared_ptr<DeleteItems>& items, bool withBox)
    {
        if (closed.load()) {
            YVLogInfo(YVLogCategoryFileWatch, "delete alert not shown, the windows are gone: {} items held",
                      items->size());
            return;
        }
        YVLogInfo(YVLogCategoryFileWatch, "will show delete alert with count: {}, path: \n{}\n{}", items->size(),
                  items->front().path, items->back().path);
        YVAlert alert;
        alert.title = alertText(*items, withBox);
        // The buttons say what they do: the deletions go on, on the drive, only by the second.
        alert.buttonTitle1 = YVUIText::text("delete_alert_restore");
        alert.buttonTitle2 = YVUIText::text("delete_alert_delete");
        alert.secondIsDestructive = true;
        auto self = shared_from_this();
        alert.block1 = [self, items] { self->restore(items); };
        alert.block2 = [self, items] { self->goOn(items); };
        alert.abortBlock = [self, items] {
            YVLogInfo(YVLogCategoryFileWatch, "delete alert ended without an answer: {} items wait again",
                      items->size());
            self->queue->async([self, items] { self->takeBack(*items); });
        };
        if (withBox) {
            alert.checkBoxTitle = YVUIText::text("delete_alert_dont_ask");
            alert.checkBoxBlock = [self](bool ticked) { self->neighbours.setDeleteAlertEnable(!ticked); };
        }
        alerts.showAlert(std::move(alert));
    }

    void goOn(const std::shared_ptr<DeleteItems>& items)
    {
        for (const auto& item : *items)
            completeOnMain(item, true);
        queue->async([self = shared_from_this()] {
            self->stopWatchDuration = 0.0;
            self->finishProcessing();
        });
    }

    void restore(const std::shared_ptr<DeleteItems>& items)
    {
        queue->async([self = shared_from_this()] { self->isEventDropped = false; });
        platform::DispatchQueue::global().async([self = shared_from_this(), items] { self->restoreItems(*items); });
    }

    // ---- Background ----

    void restoreItems(const DeleteItems& items)
    {
        const auto started = std::chrono::steady_clock::now();
        const auto root = neighbours.syncRoot().value_or(std::string());
        std::map<std::uint64_t, platform::trash::Entry> trashItemMap;
        const auto entries = platform::trash::listEntries(neighbours.trashFolders(root.empty() ? "/" : root));
        for (const auto& entry : entries) {
            if (entry.fileNumber != 0)
                trashItemMap.emplace(entry.fileNumber, entry);
        }
        const std::size_t total = items.size() + entries.size();
        std::vector<std::string> resyncFolders;
        for (const auto& item : items) {
            const auto found =
                item.fileNO != 0 ? trashItemMap.find(static_cast<std::uint64_t>(item.fileNO)) : trashItemMap.end();
            const platform::trash::Entry* entry = found == trashItemMap.end() ? nullptr : &found->second;
            const bool exists = existsAt(item.path);
            YVLogInfo(YVLogCategoryFileWatch, "loopCount: {}, trash_path: {}, exist: {}", total,
                      entry ? entry->path : std::string(), exists ? 1 : 0);
            const bool restored = total < kRestoreLimit && entry && moveBack(*entry, item.path, exists, root);
            completeOnMain(item, false);
            const auto folder = markNode(item, restored);
            if (!folder.empty())
                addResyncFolder(resyncFolders, folder);
        }
        YVLogInfo(YVLogCategoryFileWatch, "recover delete alert with resync count: {}, path: \n{}\n{}",
                  resyncFolders.size(), resyncFolders.empty() ? std::string() : resyncFolders.front(),
                  resyncFolders.empty() ? std::string() : resyncFolders.back());
        platform::MainQueue::shared().post([self = shared_from_this(), resyncFolders, started, count = items.size()] {
            for (const auto& folder : resyncFolders)
                self->neighbours.resynchronize(folder);
            YVLogInfo(YVLogCategoryFileWatch, "recover removed {} files takes: {:.2f} s", count,
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            self->queue->async([self] { self->finishProcessing(); });
        });
    }

    static bool moveBack(const platform::trash::Entry& entry, const std::string& path, bool exists,
                         const std::string& root)
    {
        if (exists)
            return true;
        // A share folder goes back into its read-only container.
        const auto status = YVRootFolderWriteAccess::withWriteAccessFor(
            root, {entry.path, path}, [&] { return platform::trash::restoreEntry(entry, path); });
        if (!status)
            YVLogInfo(YVLogCategoryFileWatch, "move file from trash failed: {}", status.message);
        return static_cast<bool>(status);
    }

    // Marks the item's node after the restore; returns the folder to resynchronise, if any.
    std::string markNode(const DeleteItem& item, bool restored)
    {
        const auto node = neighbours.treeNode(item.path, item.isFolder);
        std::string folder;
        // Either way the item waits for no answer any more: one not restored is then decided as an item
        // only the server has.
        if (node)
            node->setIsIgnoreDeleteEvent(false);
        if (!restored) {
            // Not back from the Trash: the server copy is fetched again.
            if (node)
                clearLocalAndDB(node, neighbours.forgetSyncedRecord);
            folder = YVPathText::deletingLastPathComponent(item.path);
        }
        if (item.isFolder) {
            if (const auto folderNode = std::dynamic_pointer_cast<YVMergeFolder>(node))
                // A restored folder's children are where the folder is now; one not restored has none.
                resetChildExistPosOf(*folderNode, item.path, !restored, neighbours.forgetSyncedRecord);
            if (folder.empty())
                folder = item.path;
        }
        return folder;
    }

    YVAlertQueue& alerts;
    // Set when the façade goes: a late timer must not reach an alert queue that is gone.
    std::atomic<bool> closed{false};
    Neighbours neighbours;
    platform::DispatchQueuePtr queue;

    // Serial queue only.
    bool isEventDropped = false;
    bool isStopWatch = false;
    bool isDeleteAlertProcessing = false;
    bool isLoginDelete = false;
    int reyncState = 0;
    DeleteItems deleteItems;
    std::set<std::string> deleteItemPaths;
    double lastDeleteDate = 0.0;
    double stopWatchDuration = 0.0;
    double stopWatchDate = 0.0;
};

YVDeleteAlertQueue::YVDeleteAlertQueue(YVAlertQueue& alerts, Neighbours neighbours)
    : core_(std::make_shared<Core>(alerts, std::move(neighbours)))
{
}

YVDeleteAlertQueue::~YVDeleteAlertQueue()
{
    core_->closed.store(true);
}

void YVDeleteAlertQueue::deleteAlert(const std::string& path, std::int64_t fileNO, bool isFolder, bool isLogoutDel,
                                     Completion complete)
{
    core_->queue->async([core = core_, item = DeleteItem{path, fileNO, isFolder, isLogoutDel, std::move(complete)}] {
        core->add(item);
    });
}

void YVDeleteAlertQueue::setIsEventDropped(bool dropped)
{
    core_->queue->async([core = core_, dropped] {
        core->isEventDropped = dropped;
        if (dropped)
            core->reyncState = 1;
    });
}

void YVDeleteAlertQueue::setIsStopWatch(bool stopped)
{
    core_->queue->async([core = core_, stopped] {
        if (stopped != core->isStopWatch) {
            if (stopped) {
                core->stopWatchDuration = std::numeric_limits<double>::max();
                core->stopWatchDate = secondsNow();
            } else {
                core->stopWatchDuration = secondsNow() - core->stopWatchDate;
            }
        }
        core->isStopWatch = stopped;
        if (stopped)
            return;
        // Watching again: the extra quiet ends 2 s later, and the waiting items are checked after that.
        core->queue->after(std::chrono::seconds(2), [core] {
            core->stopWatchDuration = 0.0;
            core->add(DeleteItem{});
        });
    });
}

void YVDeleteAlertQueue::flush()
{
    core_->queue->sync([] {});
}

std::vector<std::string> YVDeleteAlertQueue::waitingPaths()
{
    std::vector<std::string> paths;
    core_->queue->sync([&] {
        for (const auto& item : core_->deleteItems)
            paths.push_back(item.path);
    });
    return paths;
}

bool YVDeleteAlertQueue::isDeleteAlertProcessing()
{
    bool processing = false;
    core_->queue->sync([&] { processing = core_->isDeleteAlertProcessing; });
    return processing;
}
