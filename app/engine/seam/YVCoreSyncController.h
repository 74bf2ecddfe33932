#pragma once

#include "app/synctree/enums/YVChangeEvent.h"
#include "app/synctree/enums/YVSyncTarget.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class YVCacheManager;
class YVCoreSyncEngine;
class YVFailedItemRetry;
class YVJobInfo;
class YVLocalSyncInfo;
class YVMergeFile;
class YVServerUpdateInfo;
struct YVDriveTopic;

namespace platform {
template <typename T> class NoDestructor;
}

// The one object through which the application drives synchronisation: it starts one engine pass at a
// time after login, restarts the engine when the sync settings change, detects an engine operation that
// will not end, stops and pauses sync, ends it at logout, turns task-count changes into status-menu
// updates and stores the base time of a pass as the last sync time once every task has ended.
//
// Two floors. The seam below the tree's nodes (yv_engine) holds what lower floors ask: the stop and
// pause flags, the login state, the administrator's filter, the watcher's intake and the restart request.
// Everything else is defined in yv_engine_core, which owns the engine, the server-job cache, the watcher
// and the engine operation queue; its state is made on the first call of one of its members.
//
// Thread-safe. The flags and the login state are atomics; the controller's recursive lock serialises
// launches and selection changes; nothing here waits for the main thread.
class YVCoreSyncController
{
public:
    // Asks the server for the file extensions (without dot) that the domain's administrator blocks for
    // the drive service: nothing when the server did not answer with result 0, an empty list when the
    // drive service is not among the answer's services.
    using AdminFilterFetch = std::function<std::optional<std::vector<std::string>>()>;
    using Clock = std::chrono::system_clock;

    // Login states of the application: logged out, session kept while disconnected, logged in.
    static constexpr int kLoginStatusLoggedOut = 0;
    static constexpr int kLoginStatusDisconnected = 1;
    static constexpr int kLoginStatusLoggedIn = 2;

    // Restart ticks after which an engine operation that was not released counts as stalled.
    static constexpr std::int64_t kMaxStopTicks = 300;

    static YVCoreSyncController& sharedInstance();

    // ---- Seam (yv_engine) ----

    // The blocked extensions: fetched on first use and kept; a failed fetch keeps nothing, so the next
    // call asks again. Nothing while no fetch is installed.
    std::optional<std::vector<std::string>> adminFilterList();
    // The same list, shared: the item tests read it once per item without a copy.
    std::shared_ptr<const std::vector<std::string>> blockedExtensions();
    // Installs the server call and forgets a kept list.
    void setAdminFilterFetch(AdminFilterFetch fetch);
    // Forgets the kept list (logout); the next use asks again.
    void dropAdminFilterList();

    // YES while the sync engine is stopped (the engine keeps it current): list walks of the server
    // facade end after the request that is running. Read without a lock.
    bool isSyncEngineStoped() const { return syncEngineStoped_.load(std::memory_order_relaxed); }
    void setSyncEngineStoped(bool stopped) { syncEngineStoped_.store(stopped, std::memory_order_relaxed); }

    // YES while the user has paused sync. The engine sets it; read without a lock.
    bool isSyncEnginePaused() const { return syncEnginePaused_.load(std::memory_order_relaxed); }
    void setSyncEnginePaused(bool paused) { syncEnginePaused_.store(paused, std::memory_order_relaxed); }

    // The application delegate's login state, a copy that the delegate updates on every change.
    int loginStatus() const { return loginStatus_.load(std::memory_order_relaxed); }
    void setLoginStatus(int status) { loginStatus_.store(status, std::memory_order_relaxed); }
    // Whether the user is logged in (state 2). Never waits for the main thread.
    bool isUserLogin() const { return loginStatus() == kLoginStatusLoggedIn; }

    // Takes the controller's local jobs in place of the server-job cache (tests and tools); none
    // installed hands them to the cache.
    using JobSink = std::function<void(const std::shared_ptr<YVJobInfo>&)>;
    void setJobSink(JobSink sink);

    // A local change from the file watch: builds its job and hands it on at once, on the caller's
    // thread; a file still being copied is dropped. An empty destination path is no destination.
    void onLocalUpdateWithPath(const std::string& path, const std::string& destPath, YVChangeEvent eventType,
                               YVSyncTarget syncTarget, bool isFolder);

    // Starts sync over as after a login (the watcher asks when the kernel dropped events, since a
    // fresh pass reads the disk again). Runs the installed handler: the engine core installs
    // processAfterLoginFinish; nothing while none is installed.
    void requestSyncRestart();
    void setSyncRestartHandler(std::function<void()> handler);

    // The conflict-copy notice: the name the copy gets, who changed the file on the server and the local
    // path of the file. The windows install the presenter, which shows the notice on the main thread and
    // runs `finished` once when it is closed; `finished` makes the copy and lets the held job go on.
    using FileCopyTipPresenter =
        std::function<void(const std::string& fileCopyName, const std::optional<std::string>& modifyUserName,
                           const std::string& modfiyFileLocation, std::function<void()> finished)>;
    void setFileCopyTipPresenter(FileCopyTipPresenter presenter);
    // Shows the notice; without a presenter (no windows) or without a local path nothing is shown, the
    // case is logged and `finished` runs at once, so the held job never waits for a notice nobody sees.
    void showFileCopyTipWindowForFileCopyName(const std::string& fileCopyName,
                                              const std::optional<std::string>& modifyUserName,
                                              const std::optional<std::string>& modfiyFileLocation,
                                              std::function<void()> finished);

    // ---- Start and restart (yv_engine_core) ----

    // The end of the post-login chain: database batch interval 2 s, startSync, timerLaunch.
    void processAfterLoginFinish();
    // checkBaseTime, then launchSyncEngine on a background queue under the controller's lock.
    void startSync();
    // Clears the last sync time once per user, so that the first pass is a full build.
    void checkBaseTime();
    // Stops a running pass, takes the base time, checks the sync root, commits the push topics and
    // asks for a new engine operation. Called with the controller's lock held.
    void launchSyncEngine();
    // Arms the restart timer: flag 1 starts a new engine operation once the previous one has been
    // released, flag 0 only waits for that release.
    void stopOperationQueueAndaddNewOp(std::int32_t flag, std::int64_t opNum,
                                       const std::optional<std::string>& syncPath);
    // The engine operation has been released.
    void syncOperationDealloced();
    // Writes a live report of the running process into the log.
    void handleReport();
    // The next operation number (incremented before each request for a new engine operation).
    std::int64_t nextOperationNumber();

    // ---- Stop, pause, logout (yv_engine_core) ----

    void stopSyncTask();
    void pauseSyncTask(bool pause);
    bool isReadyForSync();
    void logout();
    // No last sync time, no failed items, no sync-setting rows.
    void clearDatabaseData();

    // ---- Task counts and the status menu (yv_engine_core) ----

    void timerLaunch();
    void taskNumberUpdate();
    void syncTaskNumberChanged();
    void syncTaskAllCompleted();
    // Posts the sync state (3 running, 4 initialisation failed, 5 finished) on the main thread.
    void updateAppMainMenuState(int state);
    void updateAppMenuSyncState();
    bool isExistSyncTask();
    std::set<std::string> getUnsyncedFiles();
    std::shared_ptr<YVMergeFile> currentSyncFile();
    void setCurrentSyncFile(const std::shared_ptr<YVMergeFile>& file);

    // ---- Job intake (yv_engine_core) ----

    YVCacheManager& cacheManager();
    YVCoreSyncEngine& syncEngine();
    // The retries of failed items of a passing kind.
    YVFailedItemRetry& failedItemRetry();
    std::shared_ptr<YVCoreSyncEngine> syncEnginePtr();
    // Hands the job to the engine's admission on the calling thread, bypassing the cache.
    void addJobToSyncEngine(const std::shared_ptr<YVJobInfo>& job);
    // A server change: the toast manager decides on a user notification, then the job goes to the cache.
    void onServerUpdate(const YVServerUpdateInfo* info, const std::optional<std::string>& serverChange);
    // Whether the job's file is still being copied in: never on Linux (the watcher reports a written
    // file only once it has been closed).
    bool isCopyingFileEvent(const YVJobInfo& job) const;
    // The cache's change announcement: hands every waiting job to the engine.
    void observeServerCache();

    // One path's request (a trailing "/" names a folder).
    static void addTaskToJobQueue(const std::string& path, YVChangeEvent event);
    // The file-launch helper's request to download a file before it opens it.
    static void createDownLoadTaskByOpenWith(const std::optional<std::string>& path);
    // The Finder menu's store, free, store-to-cache and resynchronise actions.
    static void finderMenuTask(const std::optional<std::string>& path, std::int64_t action);

    // ---- Sync settings and push topics (yv_engine_core) ----

    // YVSyncConfigDataNeedReloadNotification: reloads the cached sync-setting list and the engine's.
    void reloadSyncConfig();
    // Brings the push subscriptions in line with the rows (groups of at most 999 topics).
    void commitTopicsBy(std::vector<YVLocalSyncInfo>& rows);
    // The topic of an entry (a record with "memberShare") for its kind; nothing when none can be made.
    static std::optional<std::string> getTopic(const nlohmann::json& entry, YVSyncTarget target);
    // The topic of a row, asked of the server.
    std::optional<std::string> getTopicFromAttributes(const YVLocalSyncInfo& row);

    // ---- Sync-folder selection (yv_engine_core, YVCoreSyncControllerSelection.cpp) ----

    // Applies a new selection (entries as the preferences window hands them over: "fullPath",
    // "isFolder", "syncType", "resourceKey", "lastTime", optional "topic", "sharedFolderId", "resourcePath",
    // "memberShare") and the paths below the sync root the user de-selected: new sync-setting rows,
    // de-selected folders to the Trash, selected folders made, topics committed, a new engine operation
    // whose pass is a full build. Nothing while logged out. Holds the controller's lock throughout, with
    // the topic requests it makes bounded; never call it on the main thread.
    void startSyncWithSelectedPaths(const nlohmann::json& selectedPaths,
                                    const std::optional<std::vector<std::string>>& canceled);
    // The entries with "fullPath" corrected to the server's name and "topic" derived where it can be;
    // nothing when the list is not a list.
    static std::optional<nlohmann::json> filterValidSyncList(const nlohmann::json& list);
    // The entry's path with the server's present name of its folder, when that differs from the local
    // one; nothing when there is nothing to correct.
    static std::optional<std::string> getChangedResourcePath(const nlohmann::json& entry,
                                                             const std::optional<std::string>& originPath,
                                                             YVSyncTarget tagert);
    // One sync-setting row per entry.
    std::vector<YVLocalSyncInfo> getLocalSyncPathListBy(const nlohmann::json& list);
    // Writes each row and stores its new number (0 when it was not written).
    void updateLocalSyncPathListInDB(std::vector<YVLocalSyncInfo>& rows);
    // Moves the de-selected paths (below the sync root) to the Trash with their file records; of
    // "Shared folder.localized" only the shared folders that have file records.
    void deleteCanceledSyncFiles(const std::optional<std::vector<std::string>>& list,
                                 const std::optional<std::string>& rootPath);
    // Each of the four root folders goes to the Trash when it is empty.
    void checkAndDeleteRootFolder();
    // Makes the folder of every row (a file's row: its folder) with its missing ancestors.
    void createFolderWithSyncList(const std::vector<YVLocalSyncInfo>& rows);
    // The former sync root the user moved away from goes to the Trash; the record is cleared.
    void deleteOriginRootFolder();
    // Drops every sync-setting row whose folder is missing on disk, with its file records; the
    // completion gets the kind of the first missing row (Unknown when none) and whether one was missing.
    // A row whose file records cannot be deleted stays, and sync does not start until a later check
    // removes it.
    bool checkRootFolderMissing(const std::function<void(YVSyncTarget, bool)>& completion);
    // The account has no personal storage: its personal and shared rows go, with their local folders.
    void removePrivateFolder();

    // ---- Extensions: the guard's status (yv_engine_core, YVCoreSyncControllerExtensions.cpp) ----

    // The guard daemon runs: its unit's state; without a system bus, the process table.
    static bool isSystemExtensionRunning();
    // The link to the guard is usable; false when no answer comes within 1 s.
    bool getESExtensionStatus();
    // The guard runs its fanotify group; false when no answer comes within 1 s.
    bool getFullDiskPermissionStatus();
    // Connects the link when it is not usable (the caller waits at most 0.5 s).
    void connectSystemExtensionIfNeed();
    // Accepted and ignored: every status is asked anew.
    void setESExtensionStatus(bool status);

    // ---- State (yv_engine_core) ----

    std::optional<Clock::time_point> startSyncBasetime();
    std::int64_t opStopTime();
    bool isOperationDealloc();
    // The names of the engine operations queued or running.
    std::vector<std::string> engineOperationNames();
    // The recursive lock of launches and selection changes.
    std::recursive_mutex& lock() { return lock_; }

    // The server time; nothing when it cannot be had. Installed by the program (the server facade's
    // getServerTime); tests install their own.
    using ServerTimeFetch = std::function<std::optional<Clock::time_point>()>;
    void setServerTimeFetch(ServerTimeFetch fetch);

private:
    YVCoreSyncController() = default;
    friend class platform::NoDestructor<YVCoreSyncController>;

    struct SyncState;
    SyncState& state();
    // The engine core's local intake, installed when its state is made.
    void setLocalIntake(JobSink intake);
    // The server time now becomes the base time of the pass about to start; answers it.
    std::optional<Clock::time_point> takeStartSyncBasetime();
    // A base time as the log lines give it: seconds since 1970, or "(null)".
    static std::string describeBaseTime(const std::optional<Clock::time_point>& time);
    // After a pass that ran tasks: moves the stored last sync time past the pass's own changes when the
    // server shows nothing else in the folders they touched (YVServerCatchUp), off the calling thread.
    void catchUpBaseTime(Clock::time_point passStart);

    std::mutex mutex_;
    std::recursive_mutex lock_;
    std::once_flag stateOnce_;
    std::shared_ptr<SyncState> state_;
    AdminFilterFetch fetch_;
    std::shared_ptr<const std::vector<std::string>> adminFilterList_;
    std::atomic<bool> syncEngineStoped_{false};
    std::atomic<bool> syncEnginePaused_{false};
    // A missing folder's file records could not be deleted: sync does not start until they are.
    std::atomic<bool> removedFolderRowsRemain_{false};
    std::atomic<int> loginStatus_{kLoginStatusLoggedOut};
    JobSink jobSink_;
    JobSink localIntake_;
    std::function<void()> restartHandler_;
    FileCopyTipPresenter fileCopyTipPresenter_;
};
