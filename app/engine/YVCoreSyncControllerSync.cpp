// The controller's engine side: launch and restart of engine operations, stop, pause and logout, the
// task counts and the last sync time. Defined in yv_engine_core.

#include "app/engine/seam/YVCoreSyncController.h"

#include "VantorSDK/Crash/VantorLiveReport.h"
#include "app/database/YVDBMgr.h"
#include "app/database/YVLocalSyncInfo.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/YVCacheManager.h"
#include "app/engine/YVCoreSyncEngine.h"
#include "app/engine/YVCoreSyncManager.h"
#include "app/engine/YVFailedItemRetry.h"
#include "app/engine/YVSyncEngineOperation.h"
#include "app/engine/YVSyncFileHandleHelper.h"
#include "app/engine/YVSyncTreeWork.h"
#include "app/engine/seam/YVAppDelegate.h"
#include "app/engine/seam/YVJobInfo.h"
#include "app/engine/seam/YVSyncNotifications.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVPreferences.h"
#include "app/localfolder/YVWatchFileSystemMgr.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/session/records/YVLoginManager.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "app/synctree/build/YVServerCatchUp.h"
#include "platform/core/CallStack.h"
#include "platform/core/MainQueue.h"
#include "platform/core/NotificationCenter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/OperationQueue.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

// Starts and stops engine operations and decides when a finished pass may store its base time as
// the last sync time. A start stops the old operation, takes a server time and leaves the rest to
// a one-second timer, which queues the new operation only after the queue has released the old
// one. A second timer and the task notice watch the shared task counts; once all tasks are done
// the base time is stored, and a background check may move it later. The state shared by these
// threads sits in SyncState, guarded by its mutexes or held in atomics.
constexpr double kLoggedInBatchInterval = 2.0;
constexpr double kLoggedOutBatchInterval = 5.0;

std::shared_ptr<YVDBMgr> database()
{
    return YVSyncDataBaseMgr::shareManager().getDBMgr();
}

// On the main thread the block runs before the call returns, under whatever locks the caller
// holds; from other threads it runs later.
void postOnMain(std::function<void()> block)
{
    auto& main = platform::MainQueue::shared();
    if (main.isMainThread())
        block();
    else
        main.post(std::move(block));
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text.append(line).append("\n");
    return text;
}

} // namespace

// Created once by state(). It holds what the timers, the queues and the callers' threads share.
struct YVCoreSyncController::SyncState
{
    std::shared_ptr<YVCoreSyncEngine> engine = std::make_shared<YVCoreSyncEngine>();
    YVWatchFileSystemMgr watcher;
    platform::OperationQueue syncThreadQueue{"syncThreadQueue", 1};
    std::unique_ptr<YVCacheManager> cacheManager;
    YVFailedItemRetry failedItemRetry;
    platform::DispatchQueuePtr syncOpQueue = platform::DispatchQueue::create("com.syncop.queue");
    // Serial, so one refresh of the task counts ends before the next begins.
    platform::DispatchQueuePtr taskRefreshQueue =
        platform::DispatchQueue::create("com.syncop.taskcount", platform::DispatchQueue::Kind::Serial);

    // Guards the base time, both timers, the current file, the time fetch and the report flag.
    // Where startStopMutex or the task manager's mutex is needed as well, that one is taken first;
    // the opposite order could deadlock.
    std::mutex mutex;
    // Held by a stop and by the start tick from its login check until its operation is queued: a stop (which
    // follows a logout) then either comes first, and the tick sees the logout, or finds the operation queued
    // and stops it. Without it a stop could slip in between and miss an operation that then ran on.
    std::mutex startStopMutex;
    // Server time taken before the current pass began; empty when the fetch gave none.
    std::optional<Clock::time_point> startSyncBasetime;
    std::unique_ptr<platform::DispatchTimer> taskRefreshTimer;
    std::unique_ptr<platform::DispatchTimer> syncOpTimer;
    // Weak, so remembering the file does not keep it alive after the sync tree lets it go.
    std::weak_ptr<YVMergeFile> currentSyncFile;
    ServerTimeFetch serverTimeFetch;
    bool crashReporter = false;

    // Ticks the current stop has waited for the old operation; compared with kMaxStopTicks.
    std::atomic<std::int64_t> opStopTime{0};
    // True while no engine operation is in the queue. It starts true, so the first launch does not
    // wait.
    std::atomic<bool> isOperationDealloc{true};
    std::atomic<std::int64_t> operationCounter{0};
    std::vector<platform::NotificationToken> tokens;
};

YVCoreSyncController::SyncState& YVCoreSyncController::state()
{
    // Built on first use and by one thread only. cacheManager() and syncTaskNumberChanged() come
    // back through state(), so the handlers that use them must not run on this thread until the
    // block has ended: entering the same call_once again would deadlock.
    std::call_once(stateOnce_, [this] {
        auto made = std::make_shared<SyncState>();
        made->serverTimeFetch = [] { return YVServerDataModel::getServerTime(); };
        made->engine->setTreeWork(std::make_shared<YVSyncTreeWork>());
        // The tree builder's removal of an unshared folder and its notice go to the engine's helper.
        YVSyncFileHandleHelper::installTreeBuildServices();
        made->cacheManager =
            std::make_unique<YVCacheManager>([this](const std::shared_ptr<YVJobInfo>& job) { addJobToSyncEngine(job); },
                                             [this] { return isSyncEngineStoped(); });
        // The release of an engine operation is its leaving the queue.
        made->syncThreadQueue.setEndHandler([this](const std::shared_ptr<platform::Operation>& operation) {
            // Operations of another kind must not open the gate for the next engine operation, so
            // only this type sets the flag.
            if (const auto engineOperation = std::dynamic_pointer_cast<YVSyncEngineOperation>(operation)) {
                syncOperationDealloced();
                YVLogInfo(YVLogCategorySyncControl, "dealloc sync engine operation: {}",
                          engineOperation->description());
            }
        });
        auto& center = platform::NotificationCenter::defaultCenter();
        made->tokens.push_back(center.addObserver(YVSyncConfigDataNeedReloadNotification,
                                                  [this](const platform::Notification&) { reloadSyncConfig(); }));
        made->tokens.push_back(center.addObserver(YVSyncTaskNumberChangeNotification,
                                                  [this](const platform::Notification&) { syncTaskNumberChanged(); }));
        state_ = std::move(made);
        // Local jobs go to the cache manager first, which passes them on through the
        // addJobToSyncEngine callback it was given above.
        setLocalIntake([this](const std::shared_ptr<YVJobInfo>& job) {
            if (!job || isCopyingFileEvent(*job))
                return;
            cacheManager().addJobToCache(job);
        });
        setSyncRestartHandler([this] { processAfterLoginFinish(); });
    });
    return *state_;
}

// ---- Start and restart ----

void YVCoreSyncController::processAfterLoginFinish()
{
    // The first of three steps after a login. startSync returns before the engine is launched, so
    // the refresh timer may tick early; taskNumberUpdate does nothing while the engine is stopped.
    YVSyncDataBaseMgr::shareManager().setDBTimeInterval(kLoggedInBatchInterval);
    startSync();
    timerLaunch();
}

void YVCoreSyncController::startSync()
{
    // Runs before the launch is queued, so the new pass already finds the last sync time cleared
    // when that was owed.
    checkBaseTime();
    // The launch asks the server for its time, which the caller does not wait for. lock_ is held
    // throughout, so a launch and a change of the selection run one after the other.
    platform::DispatchQueue::global().async([this] {
        std::lock_guard lock(lock_);
        launchSyncEngine();
    });
}

// Clears the stored last sync time when the preferences still ask for it and then marks that as
// done, so later starts keep their stored time.
void YVCoreSyncController::checkBaseTime()
{
    if (!YVPreferences::getBaseTimeIsNeedClear())
        return;
    if (const auto db = database())
        db->setLastSyncTime(std::nullopt, true);
    YVPreferences::setBaseTimeSyncFlag();
}

// Takes effect with the next base time taken. An empty function is allowed and leaves the pass
// without a base time.
void YVCoreSyncController::setServerTimeFetch(ServerTimeFetch fetch)
{
    auto& sync = state();
    std::lock_guard lock(sync.mutex);
    sync.serverTimeFetch = std::move(fetch);
}

std::string YVCoreSyncController::describeBaseTime(const std::optional<Clock::time_point>& time)
{
    if (!time)
        return "(null)";
    // Whole seconds, cut and not rounded: 12.9 seconds after the epoch reads 12.
    return fmt::format("{}", std::chrono::duration_cast<std::chrono::seconds>(time->time_since_epoch()).count());
}

// The time is taken before the pass so that nothing falls between two passes. If a pass runs from
// 100 to 160 and the server changes at 130, storing 100 lets the next pass find that change;
// storing 160 would skip it.
std::optional<YVCoreSyncController::Clock::time_point> YVCoreSyncController::takeStartSyncBasetime()
{
    auto& sync = state();
    ServerTimeFetch fetch;
    {
        std::lock_guard lock(sync.mutex);
        fetch = sync.serverTimeFetch;
    }
    // Called on a copy and without the mutex, since a slow server would otherwise block everyone
    // who needs the shared state.
    const auto baseTime = fetch ? fetch() : std::nullopt;
    std::lock_guard lock(sync.mutex);
    // A failed fetch overwrites the former value with nothing, so this pass cannot end by storing
    // the time of an earlier one.
    sync.startSyncBasetime = baseTime;
    return baseTime;
}

// Expects lock_ to be held, as startSync does. The old pass is stopped first, so each early return
// below leaves the engine stopped with no new operation requested.
void YVCoreSyncController::launchSyncEngine()
{
    auto& sync = state();
    stopSyncTask();
    const auto baseTime = takeStartSyncBasetime();
    YVLogInfo(YVLogCategorySyncControl, "already stop sync task with base time: {}", describeBaseTime(baseTime));

    const auto syncPath = YVPreferences::getLocationSyncRootPath();
    sync.engine->setRootPath(syncPath);
    std::error_code error;
    // The error code form does not throw, and a status that cannot be read counts as not existing.
    // symlink_status looks at the entry itself and does not follow a link.
    if (syncPath.empty() || !std::filesystem::exists(std::filesystem::symlink_status(syncPath, error))) {
        YVLogError(YVLogCategorySyncControl, "root path not exist, abort sync: {}", syncPath);
        return;
    }
    const auto rootName = YVPreferences::getLocationRootName();
    if (YVPathText::lastPathComponent(syncPath) != rootName) {
        YVLogError(YVLogCategorySyncControl, "sync cancelled for invalid sync path! syncPath: {}, locationRootName: {}",
                   syncPath, rootName);
        return;
    }
    // Starting with the records of a removed folder would take its files for deleted ones.
    if (removedFolderRowsRemain_ && (checkRootFolderMissing(nullptr), removedFolderRowsRemain_)) {
        YVLogError(YVLogCategorySyncControl, "records of a removed sync folder remain, sync not started");
        return;
    }
    // Read after the retry above, which may have removed rows.
    auto rows = YVSyncDataBaseMgr::getSyncSettingList().value_or(std::vector<YVLocalSyncInfo>{});
    commitTopicsBy(rows);
    YVLogInfo(YVLogCategorySyncControl, "syncThreadQueueOp {}", sync.syncThreadQueue.operationCount());
    stopOperationQueueAndaddNewOp(1, nextOperationNumber(), syncPath);
}

// The first number is 1, and the atomic increment gives concurrent callers different ones. The
// number ends up in the operation's name.
std::int64_t YVCoreSyncController::nextOperationNumber()
{
    return ++state().operationCounter;
}

// Returns at once; the work happens in the timer's ticks. Each tick either finds the old operation
// gone and finishes the request, or asks it to stop again. A newer call replaces the timer and
// with it a request that is still waiting.
void YVCoreSyncController::stopOperationQueueAndaddNewOp(std::int32_t flag, std::int64_t opNum,
                                                         const std::optional<std::string>& syncPath)
{
    auto& sync = state();
    auto timer = std::make_unique<platform::DispatchTimer>(sync.syncOpQueue);
    auto* raw = timer.get();
    {
        std::lock_guard lock(sync.mutex);
        if (sync.syncOpTimer)
            sync.syncOpTimer->cancel();
        sync.syncOpTimer = std::move(timer);
    }
    // The first tick comes without delay, so with no operation in the queue the new one does not
    // wait a second. The mutex is released by then, because the tick takes it itself.
    raw->start(std::chrono::nanoseconds(0), std::chrono::seconds(1), true, [this, flag, opNum, syncPath, raw] {
        auto& tickState = state();
        {
            // A tick of a timer that a newer request replaced does nothing.
            std::lock_guard lock(tickState.mutex);
            if (tickState.syncOpTimer.get() != raw)
                return;
        }
        // Compares again, since a newer request may have put its own timer in place during this
        // tick, and that one must stay.
        const auto dropTimer = [&tickState, raw] {
            // Dropping the timer from its own handler is safe: the firing holds the timer's state.
            std::lock_guard lock(tickState.mutex);
            if (tickState.syncOpTimer.get() == raw)
                tickState.syncOpTimer.reset();
        };
        if (tickState.isOperationDealloc.load()) {
            if (flag == 1) {
                // Held until the operation is in the queue, so a logout is either seen by the
                // check below or finds an operation it can cancel.
                std::lock_guard startStop(tickState.startStopMutex);
                if (!isUserLogin()) {
                    dropTimer();
                    return;
                }
                YVPreferences::clearDirtyUploadUrls();
                // Watching starts before the operation is queued, so there is no gap in which a
                // pass runs and local changes go unseen.
                tickState.watcher.startWatchPaths({syncPath.value_or(std::string())});
                auto operation = std::make_shared<YVSyncEngineOperation>(fmt::format("Opration{}", opNum));
                operation->setSyncEngine(tickState.engine);
                // Must come before addOperation: an operation that ends quickly has its end
                // handler set the flag to true, and a later false here would make the next start
                // wait for an operation that is already gone.
                tickState.isOperationDealloc = false;
                YVLogInfo(YVLogCategorySyncControl, "add new op {}, {}", operation->threadName(),
                          fmt::format("time spent: {}", tickState.opStopTime.load()));
                tickState.syncThreadQueue.addOperation(operation);
            } else {
                YVLogInfo(YVLogCategorySyncControl, "close op");
            }
            dropTimer();
            tickState.opStopTime = 0;
            return;
        }
        // Counts from 1 on the first tick that finds the operation still there, so about one per
        // second of waiting.
        const auto ticks = ++tickState.opStopTime;
        YVLogInfo(YVLogCategorySyncControl, "stop time {}, CallStacks {}", ticks, joined(platform::callStackSymbols()));
        tickState.watcher.stopWatch();
        // Asked for again on every tick until the operation leaves or the limit is reached.
        tickState.engine->stopSyncEngine();
        tickState.syncThreadQueue.cancelAllOperations();
        // Below the limit the timer stays in place and the next tick looks again.
        if (ticks < kMaxStopTicks)
            return;
        // The limit is reached and the request is given up, even with flag 1. isOperationDealloc
        // stays false, so a later request waits for the same operation to leave the queue.
        handleReport();
        YVLogInfo(YVLogCategorySyncControl, "try max time {}, need show failed", ticks);
        tickState.opStopTime = 0;
        // Without a last sync time the next pass lists the whole drive instead of trusting what
        // the stalled one left behind.
        if (const auto db = database())
            db->setLastSyncTime(std::nullopt, true);
        YVPreferences::setBaseTimeSyncFlag();
        YVCoreSyncManager::defaultManager().resetSyncCount();
        {
            std::lock_guard lock(tickState.mutex);
            if (tickState.taskRefreshTimer) {
                tickState.taskRefreshTimer->cancel();
                tickState.taskRefreshTimer.reset();
            }
        }
        dropTimer();
        // Said once the stalled state is in place, so whoever reacts sees no last sync time and no timer.
        postOnMain([] { platform::NotificationCenter::defaultCenter().post(YVSyncStopOperationFailedNotification); });
    });
}

// Opens the gate for stopOperationQueueAndaddNewOp: its next tick may queue a new operation.
// Called from the queue's end handler.
void YVCoreSyncController::syncOperationDealloced()
{
    state().isOperationDealloc = true;
}

// Writes the stacks of the running threads to the log when a stop has stalled. A report that
// cannot be taken or parsed gives a warning and a return, so the caller's clean-up still follows.
void YVCoreSyncController::handleReport()
{
    auto& sync = state();
    {
        std::lock_guard lock(sync.mutex);
        sync.crashReporter = true;
    }
    YVLogCheck();
    const auto report = VantorLiveReport::capture();
    if (!report) {
        YVLogWarn(YVLogCategorySyncControl, "🌸🌸🌸🌸🌸🌸Could not load live report🌸🌸🌸🌸🌸🌸");
        return;
    }
    const auto threads = VantorLiveReport::parse(*report);
    if (!threads) {
        YVLogWarn(YVLogCategorySyncControl, "🌸🌸🌸🌸🌸🌸Could not parse live report🌸🌸🌸🌸🌸🌸");
        return;
    }
    YVLogWarn(YVLogCategorySyncControl, "🌸🌸🌸🌸🌸🌸live report Text {}🌸🌸🌸🌸🌸🌸", VantorLiveReport::plainText(*threads));
}

// ---- Stop, pause, logout ----

void YVCoreSyncController::stopSyncTask()
{
    auto& sync = state();
    std::lock_guard startStop(sync.startStopMutex);
    sync.watcher.stopWatch();
    sync.engine->stopSyncEngine();
    sync.syncThreadQueue.cancelAllOperations();
    // The next pass tries every failed item again.
    sync.failedItemRetry.cancelAll();
    YVLogInfo(YVLogCategorySyncControl, "Stop SyncTask has op {}", sync.syncThreadQueue.operationCount());
    // The wait that follows gets the full number of ticks.
    sync.opStopTime = 0;
}

void YVCoreSyncController::pauseSyncTask(bool pause)
{
    state().engine->pauseSyncTask(pause);
    // Changes of the task count are ignored during a pause. If the last task ended in that time no
    // further notice would come, so the end of the pass is checked for here.
    if (!pause)
        syncTaskNumberChanged();
}

bool YVCoreSyncController::isReadyForSync()
{
    return state().engine->isReadyForSync();
}

void YVCoreSyncController::logout()
{
    auto& sync = state();
    YVLogInfo(YVLogCategorySyncControl, "coreSyncController logout");
    // Comes before the stop: a start tick that gets startStopMutex after the stop then sees the
    // logout and queues nothing.
    YVLoginManager::defaultManager().logOut();
    sync.engine->resetConflictConfig();
    stopSyncTask();
    // Replaces a start that may still be waiting and, with flag 0, only sees the old operation out
    // of the queue.
    stopOperationQueueAndaddNewOp(0, 0, std::nullopt);
    YVSyncDataBaseMgr::shareManager().setDBTimeInterval(kLoggedOutBatchInterval);
    // Follows the request to stop, so the engine has been told to end before its data is cleared.
    YVSyncDataBaseMgr::clear();
    YVCoreSyncManager::defaultManager().resetSyncCount();
    YVAppDelegate::shared().clearAllUserNotification();
    YVResourceConfig::clearConfig();
    dropAdminFilterList();
    YVLogPostSize();
    YVLogCheck();
    // Stops the refresh of the counts; timerLaunch creates a new timer after the next login.
    std::lock_guard lock(sync.mutex);
    if (sync.taskRefreshTimer) {
        sync.taskRefreshTimer->cancel();
        sync.taskRefreshTimer.reset();
    }
}

void YVCoreSyncController::clearDatabaseData()
{
    const auto db = database();
    if (!db)
        return;
    // The once-per-user clearing of the last sync time is done by this one: left owed, the start after this
    // selection's first pass would clear the time that pass stores and list the whole drive again.
    if (db->setLastSyncTime(std::nullopt, true))
        YVPreferences::setBaseTimeSyncFlag();
    // The failed items and setting rows of the old selection go. File records are not removed
    // here, since deleteCanceledSyncFiles still looks shared folders up in them.
    db->removeAllFailItems();
    db->deleteAllConfigInfo();
}

// ---- Task counts and the status menu ----

void YVCoreSyncController::timerLaunch()
{
    auto& sync = state();
    std::lock_guard lock(sync.mutex);
    // A second call changes nothing, so each start may call this without ending up with two
    // timers.
    if (sync.taskRefreshTimer)
        return;
    sync.taskRefreshTimer = std::make_unique<platform::DispatchTimer>(sync.taskRefreshQueue);
    sync.taskRefreshTimer->start(std::chrono::nanoseconds(0), std::chrono::seconds(1), true,
                                 [this] { taskNumberUpdate(); });
}

void YVCoreSyncController::taskNumberUpdate()
{
    auto& engine = *state().engine;
    if (engine.isSyncStoped() || engine.isSyncPaused())
        return;
    auto& tasks = YVCoreSyncManager::defaultManager();
    // Held while the counts are judged, so a task cannot be added or finished halfway through.
    std::lock_guard lock(tasks.mutex());
    if (tasks.isCompletedAllTasks())
        return;
    // Asked again because a pause may have come since the first check.
    if (!engine.isSyncPaused())
        updateAppMainMenuState(3);
    // Posted rather than run here, so the menu reads the counts as they are when the main thread
    // gets to it.
    platform::MainQueue::shared().post([this] { updateAppMenuSyncState(); });
}

void YVCoreSyncController::syncTaskNumberChanged()
{
    auto& engine = *state().engine;
    if (engine.isSyncPaused())
        return;
    auto& tasks = YVCoreSyncManager::defaultManager();
    // syncTaskAllCompleted locks the same mutex again on this thread, so it has to be recursive.
    std::lock_guard lock(tasks.mutex());
    // No open task is not enough: before a pass has built its tasks the count is also zero, so the
    // engine must be ready as well.
    if (engine.isReadyForSync() && tasks.isCompletedAllTasks()) {
        syncTaskAllCompleted();
        // Posted after the last sync time has been dealt with, so a listener that reacts to it
        // finds the database up to date.
        updateAppMainMenuState(5);
    }
}

// Ends a pass and decides about the last sync time: a stopped engine, a missing base time or a
// pass that neither ran nor learned anything leaves it as it is; otherwise the pass's base time is
// stored.
void YVCoreSyncController::syncTaskAllCompleted()
{
    auto& sync = state();
    auto& tasks = YVCoreSyncManager::defaultManager();
    std::lock_guard lock(tasks.mutex());
    platform::MainQueue::shared().post([this] { updateAppMenuSyncState(); });
    if (!tasks.isCompletedAllTasks())
        return;
    std::optional<Clock::time_point> baseTime;
    {
        std::lock_guard stateLock(sync.mutex);
        baseTime = sync.startSyncBasetime;
    }
    // A stopped engine means the counts may be complete only because the pass was cut short, so
    // neither the time nor the counts are touched.
    if (sync.engine->isSyncStoped()) {
        YVLogError(YVLogCategorySyncControl, "sync exception, current save basetime: {}", describeBaseTime(baseTime));
        return;
    }
    if (!baseTime) {
        // A time taken now would skip every server change made while the pass ran: the next pass asks
        // again from the last sync time that stands.
        YVLogInfo(YVLogCategorySyncControl, "no base time for this pass, last sync time unchanged");
        tasks.resetSyncCount();
        return;
    }
    if (tasks.syncTotalCount() == 0 && YVTreeNodeManger::shareManager().lastBuildFoundNoServerChange()) {
        // Nothing ran and the server named no change since the stored time: it answers the next pass as this
        // one would, so the database is left as it is.
        YVLogInfo(YVLogCategorySyncControl, "no task and no server change, last sync time kept");
        tasks.resetSyncCount();
        return;
    }
    if (const auto db = database())
        db->setLastSyncTime(*baseTime, false);
    YVLogInfo(YVLogCategorySyncControl, "all task finish with basetime: {}", describeBaseTime(baseTime));
    // Only a pass that ran tasks can have made changes of its own on the server. The count is read
    // before resetSyncCount clears it.
    if (tasks.syncTotalCount() > 0)
        catchUpBaseTime(*baseTime);
    tasks.resetSyncCount();
}

// The stored time lies before the pass, so the next one would list the pass's own uploads again.
// If the pass began at 100 and the check confirms everything up to 130 as its own, 130 is stored
// instead; with no confirmed time 100 stands.
void YVCoreSyncController::catchUpBaseTime(Clock::time_point passStart)
{
    const auto milliseconds = [](Clock::time_point time) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    };
    platform::DispatchQueue::global().async([this, passStart, milliseconds] {
        auto& sync = state();
        const auto running = [&sync] { return !sync.engine->isSyncStoped(); };
        // Runs without a lock since it may take long, and running lets it see a stop. The
        // conditions are therefore all checked again below, under the locks.
        const auto later = YVServerCatchUp::laterBaseTime(milliseconds(passStart), running);
        if (!later)
            return;
        auto& tasks = YVCoreSyncManager::defaultManager();
        std::lock_guard lock(tasks.mutex());
        {
            // A pass started since may have built while the check ran.
            std::lock_guard stateLock(sync.mutex);
            if (sync.startSyncBasetime != passStart)
                return;
        }
        const auto db = database();
        // A pass that ended since, or a failure that cleared the time, has the last word.
        const auto stored = db ? db->getLastSyncTime() : std::nullopt;
        // The time may lose a fraction when it is stored, so 1 millisecond of difference is
        // accepted: for a start of 5000 a stored 4999 or 5001 still belongs to this pass, 5002
        // does not.
        if (!running() || !stored || std::llabs(milliseconds(*stored) - milliseconds(passStart)) > 1)
            return;
        const Clock::time_point laterTime{std::chrono::milliseconds(*later)};
        db->setLastSyncTime(laterTime, false);
        YVLogInfo(YVLogCategorySyncControl, "own changes confirmed, basetime moved to: {}",
                  describeBaseTime(laterTime));
    });
}

void YVCoreSyncController::updateAppMainMenuState(int state)
{
    postOnMain([state] {
        // The state travels as a 64-bit integer, so listeners have to read it as one.
        platform::NotificationCenter::defaultCenter().post(YVSyncStateChangedNotification,
                                                           {{YVSyncStateKey, static_cast<std::int64_t>(state)}});
    });
}

void YVCoreSyncController::updateAppMenuSyncState()
{
    auto& tasks = YVCoreSyncManager::defaultManager();
    YVAppDelegate::shared().refreshMainMenuWithSyncProgressInfo(tasks.syncTotalCount(), tasks.syncFinishCount());
}

// A paused engine counts as having work left. So does one that is not ready yet, even with no task
// counted; the answer is false only when both the tasks and the engine are done.
bool YVCoreSyncController::isExistSyncTask()
{
    auto& engine = *state().engine;
    if (engine.isSyncPaused())
        return true;
    return !(YVCoreSyncManager::defaultManager().isCompletedAllTasks() && engine.isReadyForSync());
}

std::set<std::string> YVCoreSyncController::getUnsyncedFiles()
{
    return YVCoreSyncManager::defaultManager().unsynchronizedFiles();
}

std::shared_ptr<YVMergeFile> YVCoreSyncController::currentSyncFile()
{
    auto& sync = state();
    std::lock_guard lock(sync.mutex);
    // Gives a null pointer when no file was set or the file has since been released.
    return sync.currentSyncFile.lock();
}

void YVCoreSyncController::setCurrentSyncFile(const std::shared_ptr<YVMergeFile>& file)
{
    auto& sync = state();
    std::lock_guard lock(sync.mutex);
    // Passing null clears the current file.
    sync.currentSyncFile = file;
}

// ---- State ----

YVCacheManager& YVCoreSyncController::cacheManager()
{
    return *state().cacheManager;
}

YVCoreSyncEngine& YVCoreSyncController::syncEngine()
{
    return *state().engine;
}

YVFailedItemRetry& YVCoreSyncController::failedItemRetry()
{
    return state().failedItemRetry;
}

// Shares ownership, for holders that must keep the engine alive themselves; syncEngine() merely
// lends a reference.
std::shared_ptr<YVCoreSyncEngine> YVCoreSyncController::syncEnginePtr()
{
    return state().engine;
}

// A copy taken under the mutex; empty before the first pass and after a failed time fetch.
std::optional<YVCoreSyncController::Clock::time_point> YVCoreSyncController::startSyncBasetime()
{
    auto& sync = state();
    std::lock_guard lock(sync.mutex);
    return sync.startSyncBasetime;
}

// Reads 0 when no stop is waiting, otherwise the number of ticks waited so far.
std::int64_t YVCoreSyncController::opStopTime()
{
    return state().opStopTime.load();
}

bool YVCoreSyncController::isOperationDealloc()
{
    return state().isOperationDealloc.load();
}

// Names such as "Opration3" of the engine operations still in the queue, in queue order;
// operations of other kinds are left out.
std::vector<std::string> YVCoreSyncController::engineOperationNames()
{
    std::vector<std::string> names;
    for (const auto& operation : state().syncThreadQueue.operations())
        if (const auto engineOperation = std::dynamic_pointer_cast<YVSyncEngineOperation>(operation))
            names.push_back(engineOperation->threadName());
    return names;
}
