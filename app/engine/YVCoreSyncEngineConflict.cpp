#include "app/engine/YVCoreSyncEngine.h"

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/YVConflictLocalCopy.h"
#include "app/engine/YVCoreSyncManager.h"
#include "app/engine/YVCoreSyncOperation.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVByteCountText.h"
#include "app/foundation/YVCommonTool.h"
#include "app/localfolder/YVConflictView.h"
#include "app/localfolder/YVTipsAlert.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVStoreState.h"
#include "app/synctree/YVSyncJob.h"
#include "app/synctree/YVSyncState.h"
#include "platform/core/LocalizedStrings.h"
#include "platform/core/MainQueue.h"

#include <set>
#include <sys/stat.h>

namespace {

constexpr double kConflictViewWidth = 490;
constexpr double kConflictViewHeight = 160;
constexpr const char* kSizeTextKey = "file size of conflict file";
constexpr const char* kDateTextKey = "modify time of conflict file";

constexpr std::int64_t job(YVSyncJob which)
{
    return static_cast<std::int64_t>(which);
}

constexpr std::int32_t state(YVSyncState which)
{
    return static_cast<std::int32_t>(which);
}

bool isConflictFile(const YVMergeBase& node)
{
    return !node.isDir() && node.syncJob() == job(YVSyncJob::Conflict);
}

// A copy's line of the detail view: its size as people read sizes and its modification time, each after its
// caption from the string tables.
std::string sizeAndDateText(const YVMergeFile& file, YVExistPosition position)
{
    return platform::LocalizedStrings::text(kSizeTextKey) + ": " + YVByteCountText::decimal(file.getSize(position)) +
           "    " + platform::LocalizedStrings::text(kDateTextKey) + ": " +
           YVCommonTool::dateToString(file.getDate(position));
}

// Upload only when the local copy is strictly newer; equal or unknown dates let the server's copy win.
bool isLocalNewer(const YVMergeFile& file)
{
    const auto local = file.getDate(YVExistPosition::Local);
    const auto server = file.getDate(YVExistPosition::Server);
    return local && (!server || *local > *server);
}

bool existsOnDisk(const std::string& path)
{
    struct stat info
    {
    };
    return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

// A placeholder holds no content of its own; any other local copy is the user's and must survive the
// download that replaces it.
bool needsTrashBeforeDownload(const YVMergeFile& file, const std::string& path)
{
    return file.storeState() != static_cast<std::int64_t>(YVStoreState::Online) && existsOnDisk(path);
}

void recordSkippedConflict(const std::shared_ptr<YVMergeBase>& node)
{
    YVSyncDataBaseMgr::addFailDetail(node, job(YVSyncJob::Conflict), YVCoreSyncEngine::kConflictResultSkipped);
}

} // namespace

// ---- Tasks ----

void YVCoreSyncEngine::addOperationSyncTask(const std::shared_ptr<YVMergeBase>& node)
{
    if (isstop_.load() || !node)
        return;
    auto task = std::make_shared<YVCoreSyncOperation>();
    task->setBaseObjInfo(node);
    task->setCancelToken(passCancelToken());
    {
        // Checked under the list's lock: a resume clears the flag under it, so no task is parked after the
        // list was taken out.
        std::lock_guard lock(pausedMutex_);
        if (pause_.load()) {
            syncPauseTaskAry_.push_back(std::move(task));
            return;
        }
    }
    if (isConflictFile(*node)) {
        // No task for the conflict itself: the answer queues the node's task (useRecentlyFile).
        auto settled = std::make_shared<bool>(false);
        attemptPopupConflictView(node, [self = shared_from_this(), node, settled](int result) {
            if (result != kConflictResultSettled) {
                if (result == kConflictResultSkipped)
                    YVSyncDataBaseMgr::shareManager().deleteLocalNodeFromSqlite(node);
                YVSyncDataBaseMgr::addFailDetail(node, job(YVSyncJob::Conflict), result);
            }
            self->settleConflict(settled);
        });
        waitForConflict(settled);
        return;
    }
    if (isstop_.load())
        return;
    YVCoreSyncManager::defaultManager().addSyncOperation(task);
}

// ---- Conflicts ----

void YVCoreSyncEngine::settleConflict(const std::shared_ptr<bool>& settled)
{
    {
        std::lock_guard lock(conflictMutex_);
        *settled = true;
    }
    conflictSettled_.notify_all();
}

void YVCoreSyncEngine::wakeConflictWaiters()
{
    {
        // Taken so that a waiter between its check and its wait cannot miss the stop.
        std::lock_guard lock(conflictMutex_);
    }
    conflictSettled_.notify_all();
}

void YVCoreSyncEngine::waitForConflict(const std::shared_ptr<bool>& settled)
{
    std::unique_lock lock(conflictMutex_);
    conflictSettled_.wait(lock, [&] { return *settled || isstop_.load(); });
}

void YVCoreSyncEngine::attemptPopupConflictView(const std::shared_ptr<YVMergeBase>& node, ConflictCallback callback)
{
    if (!callback)
        callback = [](int) {};
    if (!node || node->isDir()) {
        callback(kConflictResultSettled);
        return;
    }
    if (isRememberConflictAction_.load()) {
        int result = kConflictResultSettled;
        if (isIgnoreAllFiles_.load()) {
            result = kConflictResultSkipped;
            node->setSyncInfo(job(YVSyncJob::Conflict), state(YVSyncState::Ignore));
        } else if (isCoverAllFilesWithRecently_.load()) {
            useRecentlyFile(node);
        }
        callback(result);
        return;
    }
    // The question belongs to this pass: the stops counted so far tell whether it still runs.
    const auto pass = stopCount();
    auto& main = platform::MainQueue::shared();
    if (main.isMainThread()) {
        askConflictOnMainThread(node, callback, pass);
        return;
    }
    main.post(
        [self = shared_from_this(), node, callback, pass] { self->askConflictOnMainThread(node, callback, pass); });
}

bool YVCoreSyncEngine::isPassRunning(std::uint64_t pass) const
{
    return !isstop_.load() && stopCount() == pass;
}

void YVCoreSyncEngine::askConflictOnMainThread(const std::shared_ptr<YVMergeBase>& node,
                                               const ConflictCallback& callback, std::uint64_t pass)
{
    const auto file = std::dynamic_pointer_cast<YVMergeFile>(node);
    int answer = YVTipsAlert::kConflictAnswerClosed;
    // A pass stopped before its question could open has nothing to ask, also once the next pass runs: that
    // pass decides the file again.
    if (file && isPassRunning(pass)) {
        const bool hasRow = node->isExist(YVExistPosition::DB);
        const auto view = makeConflictDetailInfoView(file);
        auto& alerts = YVTipsAlert::shared();
        answer = hasRow ? alerts.showConflictAlertWithAccessoryView(*view)
                        : alerts.showConflictAlertWithAccessoryView2(*view);
        // An answer that comes after its pass stopped is not acted on: the node is of the stopped pass's tree.
        if (stopCount() != pass)
            answer = YVTipsAlert::kConflictAnswerClosed;
    }
    const bool skipped = applyConflictAnswer(node, answer);
    callback(skipped ? kConflictResultSkipped : kConflictResultSettled);
}

bool YVCoreSyncEngine::applyConflictAnswer(const std::shared_ptr<YVMergeBase>& node, int answer)
{
    if (answer == YVTipsAlert::kConflictAnswerUseRecent) {
        YVLogInfo(YVLogCategoryUserAction, "conflict answered: newer copy wins: {}", node->getRelativePath());
        isCoverAllFilesWithRecently_ = true;
        isIgnoreAllFiles_ = false;
        useRecentlyFile(node);
        return false;
    }
    if (answer == YVTipsAlert::kConflictAnswerKeepBoth) {
        YVLogInfo(YVLogCategoryUserAction, "conflict answered: both copies kept: {}", node->getRelativePath());
        keepBothCopies(node);
        return false;
    }
    if (answer == YVTipsAlert::kConflictAnswerSkip) {
        YVLogInfo(YVLogCategoryUserAction, "conflict answered: skip: {}", node->getRelativePath());
        isIgnoreAllFiles_ = true;
        isCoverAllFilesWithRecently_ = false;
        node->setSyncInfo(job(YVSyncJob::Conflict), state(YVSyncState::Ignore));
        return true;
    }
    YVLogInfo(YVLogCategoryUserAction, "conflict alert ended without an answer: {}", node->getRelativePath());
    isRememberConflictAction_ = false;
    return false;
}

std::unique_ptr<YVConflictView> YVCoreSyncEngine::makeConflictDetailInfoView(const std::shared_ptr<YVMergeFile>& node)
{
    auto view = std::make_unique<YVConflictView>(YVConflictView::Rect{0, 0, kConflictViewWidth, kConflictViewHeight});
    view->setCallbackCheckBoxAction([weak = weak_from_this()](int checked) {
        if (const auto engine = weak.lock())
            engine->isRememberConflictAction_ = checked == 1;
    });
    if (!node)
        return view;
    auto& fields = view->view();
    fields.localFileInfoTextField = node->getFullPath(YVExistPosition::Local).value_or("");
    fields.serverFileInfoTextField = node->getFullPath(YVExistPosition::Server).value_or("");
    fields.timeTextField = sizeAndDateText(*node, YVExistPosition::Local);
    fields.serverTimeTextField = sizeAndDateText(*node, YVExistPosition::Server);
    fields.fileNameTextField = node->name();
    return view;
}

void YVCoreSyncEngine::useRecentlyFile(const std::shared_ptr<YVMergeBase>& node)
{
    const auto file = std::dynamic_pointer_cast<YVMergeFile>(node);
    // A stopped engine queues nothing: the next pass decides the file again.
    if (!file || isstop_.load())
        return;
    if (isLocalNewer(*file)) {
        file->setSyncInfo(job(YVSyncJob::Upload), state(YVSyncState::Schedule));
        addOperationSyncTask(file);
        return;
    }
    // The download may replace the file as it is now, once a copy of it is in the Trash.
    downloadKeepingLocal(file, &yvconflict::keepCopyInTrash);
}

void YVCoreSyncEngine::keepBothCopies(const std::shared_ptr<YVMergeBase>& node)
{
    const auto file = std::dynamic_pointer_cast<YVMergeFile>(node);
    if (!file || isstop_.load())
        return;
    downloadKeepingLocal(file, &yvconflict::keepConflictCopy);
}

void YVCoreSyncEngine::downloadKeepingLocal(const std::shared_ptr<YVMergeFile>& file,
                                            bool (*keepLocal)(const std::string&))
{
    const auto path = file->getFullPath(YVExistPosition::Local).value_or("");
    // A later edit of the local file still stops the download.
    yvconflict::takeLocalSide(*file, path);
    if (needsTrashBeforeDownload(*file, path) && !keepLocal(path)) {
        // The download would replace the only local copy: the file stays skipped, both copies kept.
        file->setSyncInfo(job(YVSyncJob::Conflict), state(YVSyncState::Ignore));
        recordSkippedConflict(file);
        return;
    }
    file->setSyncInfo(job(YVSyncJob::Download), state(YVSyncState::Schedule));
    addOperationSyncTask(file);
}

// ---- Pause ----

void YVCoreSyncEngine::pauseSyncTask(bool pause)
{
    if (pause)
        processPauseSync();
    else
        recoverSync();
}

void YVCoreSyncEngine::processPauseSync()
{
    {
        std::lock_guard lock(pausedMutex_);
        pause_ = true;
    }
    YVCoreSyncController::sharedInstance().setSyncEnginePaused(true);
    auto& tasks = YVCoreSyncManager::defaultManager();
    if (!tasks.operationQueueSuspended())
        tasks.setOperationQueueSuspended(true);
}

void YVCoreSyncEngine::recoverSync()
{
    {
        std::lock_guard lock(pausedMutex_);
        pause_ = false;
    }
    YVCoreSyncController::sharedInstance().setSyncEnginePaused(false);
    onSyncStateChanage(0);
    onSyncStateChanage(1);
    auto& tasks = YVCoreSyncManager::defaultManager();
    if (!tasks.operationQueueSuspended())
        return;
    tasks.setOperationQueueSuspended(false);
    addPauseAryInSyncQueue();
}

void YVCoreSyncEngine::addPauseAryInSyncQueue()
{
    std::vector<std::shared_ptr<YVCoreSyncOperation>> parked;
    {
        std::lock_guard lock(pausedMutex_);
        parked.swap(syncPauseTaskAry_);
    }
    // Conflict nodes asked in this resume: one question each, and their task comes from the answer.
    std::set<std::shared_ptr<YVMergeBase>> asked;
    for (const auto& task : parked) {
        const auto node = task->baseObjInfo();
        if (!node || asked.contains(node))
            continue;
        if (isstop_.load())
            break;
        if (isConflictFile(*node)) {
            asked.insert(node);
            attemptPopupConflictView(node, [node](int result) {
                if (result != kConflictResultSettled)
                    YVSyncDataBaseMgr::addFailDetail(node, job(YVSyncJob::Conflict), result);
            });
            continue;
        }
        YVCoreSyncManager::defaultManager().addSyncOperation(task);
    }
}

std::vector<std::shared_ptr<YVCoreSyncOperation>> YVCoreSyncEngine::syncPauseTaskAry() const
{
    std::lock_guard lock(pausedMutex_);
    return syncPauseTaskAry_;
}
