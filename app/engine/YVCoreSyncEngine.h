#pragma once

#include "app/synctree/YVBuildTreeNodeDelegate.h"
#include "app/synctree/determine/YVTreeNodeDetermine.h"
#include "app/synctree/enums/YVSyncTarget.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class YVConflictView;
class YVCoreSyncOperation;
class YVFileInformationDB;
class YVJobInfo;
class YVMergeBase;
class YVMergeFile;
class YVMergeFolder;
class YVMergeRootFolder;
namespace platform {
class CancelToken;
}

// Runs one sync pass from start to stop on the engine thread (the engine operation's): builds the merged
// tree, has the decider settle every node, then serves its two job queues, one job a turn, until it is
// stopped. Jobs enter through addJob (admission, on the caller's thread) and wait in the normal or the
// high-priority queue; the high-priority queue is always served first.
//
// Concurrency: isstop, pause, isReady and the remembered conflict answer are atomics; each job queue has its
// own mutex; the loop waits (at most 100 ms) on a condition that enqueueForSyncJob and stopSyncEngine signal.
// A thread that raised a conflict waits on its own condition for the answer or a stop. Compound changes of
// the tree (applying a job, admission's lookups, the membership tests) hold the tree manager's mutex,
// taken after the server-job cache's lock and before a job queue's. Blocks handed to the engine thread
// run at the start of each turn. Each pass has a cancel token that every request of the pass carries;
// a stop fires it.
//
// The engine is the tree builder's delegate itself; the decider reaches it through a forwarder set
// before each decision pass (both protocols have a running check, with different answers).
class YVCoreSyncEngine : public YVBuildTreeNodeDelegate, public std::enable_shared_from_this<YVCoreSyncEngine>
{
public:
    // The tree work of a pass: the build, the folder loads and the decider. The program binds the tree
    // manager and the shared decider (YVSyncTreeWork); tests bind their own.
    class TreeWork
    {
    public:
        using LoadFailure =
            std::function<void(const std::shared_ptr<YVMergeFolder>& node, bool finished, const YVError* error)>;
        virtual ~TreeWork() = default;
        // Builds the merged tree and reports through the engine's build delegate before returning.
        virtual void buildCacheTree() = 0;
        virtual void loadChildrenItems(const std::shared_ptr<YVMergeFolder>& folder, const LoadFailure& failure) = 0;
        virtual void updateSubRootFolderInGroupAndPublic(const std::shared_ptr<YVMergeFolder>& root,
                                                         const LoadFailure& failure) = 0;
        virtual bool loadServerListForNode(const std::shared_ptr<YVMergeFolder>& folder) = 0;
        virtual void buildNextTreeNode(const std::shared_ptr<YVMergeFolder>& folder) = 0;
        virtual void loadTreeLocalAllSubItemsUnderNode(const std::shared_ptr<YVMergeFolder>& folder,
                                                       const std::vector<YVFileInformationDB>& rows) = 0;
        virtual void startDetermineNode(const std::shared_ptr<YVMergeFolder>& rootNode) = 0;
        virtual void determineNode(const std::shared_ptr<YVMergeBase>& node) = 0;
        virtual void determineNodeForChildren(const std::shared_ptr<YVMergeFolder>& folder) = 0;
        virtual std::shared_ptr<YVMergeBase> applyJob_Local(const std::shared_ptr<YVJobInfo>& job) = 0;
        virtual std::shared_ptr<YVMergeBase> applyJob_Server(const std::shared_ptr<YVJobInfo>& job) = 0;
    };

    // The Endpoint Security message id of the sync root and user.
    static constexpr int kSystemExtensionMessageId = 100;
    // How long the job loop waits before it tries a job left waiting again.
    static constexpr std::chrono::milliseconds kLoopWait{100};

    YVCoreSyncEngine();
    ~YVCoreSyncEngine() override;
    YVCoreSyncEngine(const YVCoreSyncEngine&) = delete;
    YVCoreSyncEngine& operator=(const YVCoreSyncEngine&) = delete;

    void setTreeWork(std::shared_ptr<TreeWork> work);
    std::shared_ptr<TreeWork> treeWork() const;

    // ---- Life cycle and state ----

    // One whole pass on the calling thread; returns once the job loop has ended. Given the stop count read
    // when its operation was made, a pass that a stop has overtaken since ends at once instead of running on.
    void proccessSync(std::optional<std::uint64_t> stopsWhenMade = std::nullopt);
    // How many times the engine was stopped.
    std::uint64_t stopCount() const;
    // The job loop; returns when the engine is stopped.
    void startSyncLoop();
    // Stops the engine, fires the pass's cancel token and empties everything queued. Any thread.
    void stopSyncEngine();
    // YES pauses (processPauseSync), NO resumes (recoverSync).
    void pauseSyncTask(bool pause);
    // Holds back the transfer and common queues and parks new tasks; the high-priority queue goes on.
    void processPauseSync();
    // Announces states 0 and 1, resumes the queues and queues the parked tasks.
    void recoverSync();
    // Queues the parked tasks in order. The list is taken out under its lock and gone through without it,
    // since a parked conflict may ask the user (on the main thread) while a stop empties the list.
    void addPauseAryInSyncQueue();
    // The parked tasks, in the order they were parked.
    std::vector<std::shared_ptr<YVCoreSyncOperation>> syncPauseTaskAry() const;
    bool isSyncEngineStoped() const { return isstop_.load(); }
    bool isSyncStoped() const { return isstop_.load(); }
    bool isSyncPaused() const { return pause_.load(); }
    bool isReadyForSync() const { return isReady_.load(); }
    void reloadSyncSettingConfig();
    // A missing path changes nothing.
    void setRootPath(const std::optional<std::string>& path);
    std::string rootPath() const;
    // Forgets a remembered conflict answer (logout).
    void resetConflictConfig() { isRememberConflictAction_ = false; }
    bool isRememberConflictAction() const { return isRememberConflictAction_.load(); }
    // The cancel token of the running pass (a fresh one per pass).
    std::shared_ptr<platform::CancelToken> passCancelToken() const;

    // ---- Job queues ----

    // Admission: rewrites, filters or splits the job, then queues what survives. Caller's thread.
    void addJob(const std::shared_ptr<YVJobInfo>& job);
    void enqueueForSyncJob(const std::shared_ptr<YVJobInfo>& job);
    std::shared_ptr<YVJobInfo> getJobFromQueue();
    void removeObjectFromJobQueue(const std::shared_ptr<YVJobInfo>& job);
    void addJobQueueTail(const std::shared_ptr<YVJobInfo>& job);
    // Applies one job; YES when a job was applied and removed.
    bool applyJobs();
    // Copies of the two queues, first to last.
    std::vector<std::shared_ptr<YVJobInfo>> normalQueue() const;
    std::vector<std::shared_ptr<YVJobInfo>> highPriorityQueue() const;

    // ---- Tasks ----

    // Makes the node's task and hands it to the task manager, parks it while paused, or, for a file in
    // conflict, settles the conflict first (waiting, without a task, until it is settled or the engine stops).
    void addOperationSyncTask(const std::shared_ptr<YVMergeBase>& node);

    // ---- Conflicts ----

    // Results a conflict callback gets: nothing to record, or the user skipped the file.
    static constexpr int kConflictResultSettled = 1;
    static constexpr int kConflictResultSkipped = 43;
    using ConflictCallback = std::function<void(int result)>;

    // Settles one conflict: by the remembered answer when there is one (callback on this thread), else by
    // asking the user on the main thread (callback there; the caller does not wait). The callback runs
    // exactly once.
    void attemptPopupConflictView(const std::shared_ptr<YVMergeBase>& node, ConflictCallback callback);
    // The detail view for a file: name, both paths, sizes and dates; its check box sets the remembered flag.
    std::unique_ptr<YVConflictView> makeConflictDetailInfoView(const std::shared_ptr<YVMergeFile>& node);
    // The newer side wins: Upload when the local date is later, else Download (a copy of the local file
    // goes to the Trash first, so that it is not lost); then the node's task is queued.
    void useRecentlyFile(const std::shared_ptr<YVMergeBase>& node);
    // Keeps both versions of a conflicting file: the local copy goes beside the file under a conflict-copy
    // name (and up as a file of its own), the server's version comes down into the file's name.
    void keepBothCopies(const std::shared_ptr<YVMergeBase>& node);

    // ---- Build and decider delegates (engine thread) ----

    std::string buildTreeWithRootPath() override;
    void buildTreeCompleted(const std::shared_ptr<YVMergeRootFolder>& rootNode) override;
    void buildTreeFailed(std::int64_t code, const std::optional<std::string>& path,
                         const std::optional<YVError>& error) override;
    bool isFinishCacheTreeForSync() override { return isReady_.load(); }
    bool isSyncEngineRunning() override { return !isstop_.load(); }
    void determineTask(const std::shared_ptr<YVMergeBase>& node);
    void placeHolderDetermineTask(const std::shared_ptr<YVMergeBase>& node);
    void determinTaskCompleted() { isReady_ = true; }
    std::string determinWithSyncRootPath() { return rootPath(); }
    // Runs the block on the engine thread at the start of the job loop's next turn.
    void runOnEngineThread(std::function<void()> block);
    // What the decider is given as its delegate.
    std::shared_ptr<YVDetermineDelegate> makeDetermineDelegate();

    // ---- Endpoint Security extension ----

    void sendSyncInfoToSystenExtension(const std::optional<std::string>& syncPath,
                                       const std::optional<std::string>& groupPath,
                                       const std::optional<std::string>& userName);
    void sendStopSyncToSystemExtension();
    // Posts the sync state on the main thread.
    static void onSyncStateChanage(int state);

    // ---- Folder jobs and queue-membership tests ----

    void applySubFiles(const std::shared_ptr<YVMergeBase>& node, bool isNeedLoadLocal);
    void addSubItemInTaskInQueue(const std::shared_ptr<YVMergeFolder>& folder, std::int64_t action);
    static std::int64_t getShouldbeState(std::int64_t job);
    void handleSubSprsefileCountProperty(const YVJobInfo& job);
    bool isParentNodeEixst(const YVJobInfo& job);
    bool isInSyncTaskQueue(const YVJobInfo& job, bool isServerEvent);
    bool checkMoveItemIsInQueue(const YVJobInfo& job);
    bool checkCopyItemIsInQueue(const YVJobInfo& job, bool isServer);
    bool isSubFilesInQueue(const std::shared_ptr<YVMergeFolder>& node);
    bool isExistSubTaskInQueue(const YVJobInfo& job);
    bool isExistTaskInQueueUnderNode(const std::shared_ptr<YVMergeFolder>& node);

    // ---- Admission rules ----

    std::shared_ptr<YVJobInfo> preProcessingJobInfo(const std::shared_ptr<YVJobInfo>& job);
    static std::string refactorPathByOwnerid(const std::string& ownerid, const std::string& serverPath,
                                             YVSyncTarget type);
    bool shouldFilterJobEvent(const YVJobInfo& job) const;
    static bool isHiddenPath(const std::string& path);
    bool isNeedSplitEvents(const YVJobInfo& job) const;
    std::string getPrefixHeaderByType(YVSyncTarget type) const;
    void nextLoginWillRetrySync(const YVJobInfo& job);

private:
    enum class BuildOutcome { Completed, Failed, Rebuild };

    // The server's version comes down into the file's name once `keepLocal` kept the local content
    // (a placeholder holds none); when it could not, the file stays skipped with both versions as they are.
    void downloadKeepingLocal(const std::shared_ptr<YVMergeFile>& file, bool (*keepLocal)(const std::string&));

    // One pass's steps; answers whether a failed smart build asks for a full build at once.
    bool runPass(std::optional<std::uint64_t> stopsWhenMade);
    void runEngineThreadBlocks();
    // The node a server job names, looked up without changing the tree.
    std::shared_ptr<YVMergeBase> lookUpServerNode(const YVJobInfo& job);
    // The item named by the last component of a path in the folder that holds it.
    std::shared_ptr<YVMergeBase> childOf(const std::shared_ptr<YVMergeFolder>& parent, const std::string& path,
                                         bool isFolder) const;
    void applyFolderJob(const std::shared_ptr<YVMergeFolder>& folder, bool isNeedLoadLocal);
    void refreshGroupOrPublicRoot(const std::shared_ptr<YVMergeFolder>& root);
    void retrySyncFolder(const std::shared_ptr<YVMergeFolder>& folder);
    void loadFolderFromDiskAndDatabase(const std::shared_ptr<YVMergeFolder>& folder);
    void setSyncStopped(bool stopped);
    std::mutex& queueMutexFor(const YVJobInfo& job) const;
    std::deque<std::shared_ptr<YVJobInfo>>& queueFor(const YVJobInfo& job);
    void wakeLoop();

    // The conflict answer as the user gave it; answers whether the file was skipped.
    bool applyConflictAnswer(const std::shared_ptr<YVMergeBase>& node, int answer);
    // Asks about the conflict of the pass counted by `pass` (the stops counted when it was raised).
    void askConflictOnMainThread(const std::shared_ptr<YVMergeBase>& node, const ConflictCallback& callback,
                                 std::uint64_t pass);
    // The pass counted by `pass` still runs: no stop came since.
    bool isPassRunning(std::uint64_t pass) const;
    // Waits until the flag (set under conflictMutex_) is set or the engine stops.
    void waitForConflict(const std::shared_ptr<bool>& settled);
    void settleConflict(const std::shared_ptr<bool>& settled);
    void wakeConflictWaiters();

    mutable std::mutex pausedMutex_;
    std::vector<std::shared_ptr<YVCoreSyncOperation>> syncPauseTaskAry_;
    mutable std::mutex jobQueueLock_;
    std::deque<std::shared_ptr<YVJobInfo>> mJobQueue_;
    mutable std::mutex highPriorityLock_;
    std::deque<std::shared_ptr<YVJobInfo>> mHighPriorityJobQueue_;
    std::atomic<bool> isstop_{true};
    // Guards the stop count with the stopped flag, so a pass's start and a stop are never interleaved.
    mutable std::mutex stopMutex_;
    std::uint64_t stopCount_ = 0;
    std::atomic<bool> pause_{false};
    std::atomic<bool> isReady_{false};
    std::atomic<bool> isRememberConflictAction_{false};
    std::atomic<bool> isCoverAllFilesWithRecently_{false};
    std::atomic<bool> isIgnoreAllFiles_{false};
    // Full builds asked for by a failed smart build of this pass.
    std::atomic<bool> rebuildRequested_{false};
    // The pass's build step is running: only its failures stop the engine.
    std::atomic<bool> building_{false};
    // Full builds that failed in a row since the last one that completed: the back-off of the next try.
    std::atomic<int> failedBuilds_{0};
    void retryAfterFailedBuild();
    mutable std::mutex mutex_;
    std::string rootPath_;
    std::shared_ptr<TreeWork> treeWork_;
    std::shared_ptr<platform::CancelToken> cancelToken_;
    std::vector<std::function<void()>> engineBlocks_;
    // The loop's wake-up: a job came, a block came, or the engine stopped.
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool wakeSignalled_ = false;
    // A thread waiting for a conflict's answer: woken by the answer or by a stop.
    std::mutex conflictMutex_;
    std::condition_variable conflictSettled_;
};
