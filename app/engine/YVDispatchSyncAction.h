#pragma once

#include "app/database/YVSyncFailCode.h"
#include "app/engine/YVNodeTaskRunner.h"
#include "app/serverapi/CallSyncAPIFinishedDelegate.h"
#include "app/synctree/YVSyncJob.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class YVMergeBase;
class YVMergeFile;
class YVMergeFolder;
class YVServerResult;
struct YVError;

// The executor of one node's sync job. A task makes a fresh one for every run (YVCoreSyncManager's
// dispatch maker) and calls it synchronously on the task's thread; it keeps no state between tasks:
// everything it reads and writes lives on the node, in the tree, on disk, on the server, in the database
// and in the badges. Tasks read the node under the tree mutex, transfer without it and re-check the node
// before writing the outcome; every request runs under the pass's cancel token installed on the thread.
//
// The two entry points stay virtual so that tests of the task manager can script a run.
class YVDispatchSyncAction : public CallSyncAPIFinishedDelegate, public YVNodeTaskRunner
{
public:
    YVDispatchSyncAction();
    ~YVDispatchSyncAction() override;
    YVDispatchSyncAction(const YVDispatchSyncAction&) = delete;
    YVDispatchSyncAction& operator=(const YVDispatchSyncAction&) = delete;

    // ---- Tasks and their pre-check ----

    void syncFileTask(const std::shared_ptr<YVMergeFile>& node) override;
    void syncFolderTask(const std::shared_ptr<YVMergeFolder>& node) override;
    // 1 when the task may run, else the fail code that refuses it.
    YVSyncFailCode syncFailCodeWithTask(const std::shared_ptr<YVMergeBase>& node);
    // 1 or 33: the read-only rules (and their clean-up) for jobs that write to the server.
    YVSyncFailCode handleNopermissionNode(const std::shared_ptr<YVMergeBase>& node);
    bool nodeisReadOnly(const std::shared_ptr<YVMergeBase>& node) const;
    void handleTaskAfterMoveLimit(const std::shared_ptr<YVMergeBase>& node);
    bool isNeedDownloadServer(const std::shared_ptr<YVMergeFile>& node) const;

    // ---- Server operations (each blocks until the server answered) ----

    YVSyncFailCode uploadFileSession(const std::shared_ptr<YVMergeFile>& node);
    YVSyncFailCode downloadFileSession(const std::shared_ptr<YVMergeFile>& node);
    YVSyncFailCode copyItemSession(const std::shared_ptr<YVMergeBase>& node);
    YVServerResult moveItemSeesion(const std::shared_ptr<YVMergeBase>& node, bool isOverWrite);
    YVServerResult renameItemSession(const std::shared_ptr<YVMergeBase>& node, bool isOverWrite);
    YVSyncFailCode removeServerFileSession(const std::shared_ptr<YVMergeBase>& node);
    YVSyncFailCode removeFolderAndSubItemSession(const std::shared_ptr<YVMergeFolder>& node);
    YVSyncFailCode createFolderSession(const std::shared_ptr<YVMergeFolder>& node);

    // ---- Task helpers ----

    void setServerRemoveStatus(const std::shared_ptr<YVMergeFolder>& node);
    // Follow-up jobs: built here, handed to the engine on a global queue, so they arrive after the task.
    void addJobForStore(const std::shared_ptr<YVMergeBase>& node);
    void addJobForDownload(const std::shared_ptr<YVMergeBase>& node);
    void addjobForLocalUpload(const std::shared_ptr<YVMergeBase>& node);
    std::shared_ptr<YVMergeBase> moveNode(const std::shared_ptr<YVMergeBase>& node);
    // Takes the resource key and number from a server answer.
    void changeNode(const std::shared_ptr<YVMergeBase>& node, const YVServerResult& andData);
    void saveAllChildrenToDB(const std::shared_ptr<YVMergeFolder>& node);
    void refreshFinderSubFolderIcon(const std::shared_ptr<YVMergeFolder>& node);
    void removeSubSparsefile(const std::shared_ptr<YVMergeFolder>& node);
    void sendUnmonitorToAgent(const std::shared_ptr<YVMergeBase>& node);
    void duringErrorUpdateDataBase(const std::shared_ptr<YVMergeBase>& node);
    void deleteVirusFileFromDB(const std::shared_ptr<YVMergeBase>& node);

    // ---- Completion and failed items ----

    void callAPIFinishedReturnStatus(std::int64_t status, const std::shared_ptr<YVMergeBase>& fileInfo,
                                     const std::string& CallMethod) override;
    void updateParentFolderForSparseFileDownload(const std::string& localPath) override;
    void addFailDetail(const std::shared_ptr<YVMergeBase>& node, YVSyncJob job, YVSyncFailCode reasonCode);

    // ---- Sync-setting rows after renames, moves and deletes ----

    void updateLocalSyncInfoListByDelete(const std::string& path, bool isFile);
    void updateLocalSyncInfoListByRename(const std::string& src, const std::string& DestPath,
                                         const std::string& ServerSrcPath, const std::string& ServerDstPath,
                                         bool isFile);
    void updateRenameLocalSyncList(const std::shared_ptr<YVMergeBase>& node);
    // The "<not in folder's files>" form of a file path; nothing for an empty path.
    static std::optional<std::string> switchNotInFolderFilesPath(const std::string& path);
    // The relation (0 to 3) of a path to the sync-setting rows.
    int getRelativeWithSyncConfig(const std::string& path, bool isFile);
    void checkFilePathIsNeedChange(const std::shared_ptr<YVMergeBase>& node, const std::string& path);
    void checkFolderPathIsNeedChange(const std::shared_ptr<YVMergeBase>& node, const std::string& path);

    // ---- Permissions, shares and locks ----

    // Passes the parent's share properties down; answers the node's local path below its parent.
    std::string setMemberShareProperties(const std::shared_ptr<YVMergeFolder>& node);
    void recursiveSetFolderPermission(const std::shared_ptr<YVMergeFolder>& node);
    void clearDataAfterRenameReadonlyItem(const std::shared_ptr<YVMergeBase>& node);
    void updateLockDetailInfo(const std::shared_ptr<YVMergeFile>& node);
    void updateLockFileReadonlyProperty(const std::shared_ptr<YVMergeFile>& node);
    // Moves the folder, never over a taken destination; the move's error goes to `error`.
    bool handleLocalFolder(const std::shared_ptr<YVMergeFolder>& node, const std::string& rename,
                           const std::string& to, YVError* error);

    // ---- Placeholders ----

    bool handleSparseFile(const std::shared_ptr<YVMergeFile>& node);
    bool createAndUpdateSparseFile(const std::shared_ptr<YVMergeFile>& node);
    void handleCloudFolder(const std::shared_ptr<YVMergeFolder>& node);

private:
    // Each group of operations adds its private helpers below its own marker, in the file of the group.

    // -- file task (YVDispatchSyncAction.cpp, YVDispatchSyncActionFileJobs.cpp, ...Completion.cpp) --

    // The tree, held by a task except across its server calls.
    using TreeHold = std::unique_lock<std::recursive_mutex>;
    // The server copy of the node, made without holding the tree.
    YVSyncFailCode copyWithoutTree(const std::shared_ptr<YVMergeBase>& node, TreeHold& tree);
    // What a refused pre-check writes.
    void refuseTask(const std::shared_ptr<YVMergeBase>& node, YVSyncJob entryJob, YVSyncFailCode code);
    // Runs the branch of the job; clears `recordFailure` where no failed item follows the branch.
    YVSyncFailCode runFileJob(const std::shared_ptr<YVMergeFile>& node, std::int64_t job, TreeHold& tree,
                              bool& recordFailure);
    YVSyncFailCode uploadFileJob(const std::shared_ptr<YVMergeFile>& node, TreeHold& tree);
    YVSyncFailCode copyPlaceholderJob(const std::shared_ptr<YVMergeFile>& node, const std::string& path,
                                      TreeHold& tree);
    YVSyncFailCode writtenPlaceholderJob(const std::shared_ptr<YVMergeFile>& node, const std::string& path,
                                         TreeHold& tree);
    YVSyncFailCode downloadFileJob(const std::shared_ptr<YVMergeFile>& node, TreeHold& tree);
    YVSyncFailCode deleteServerFileJob(const std::shared_ptr<YVMergeFile>& node, TreeHold& tree);
    YVSyncFailCode deleteLocalFileJob(const std::shared_ptr<YVMergeFile>& node);
    YVSyncFailCode renameWithoutLocalItem(const std::shared_ptr<YVMergeFile>& node);
    YVSyncFailCode renameLocalFileJob(const std::shared_ptr<YVMergeFile>& node, TreeHold& tree);
    YVSyncFailCode renameServerFileJob(const std::shared_ptr<YVMergeFile>& node, TreeHold& tree);
    YVSyncFailCode moveServerFileJob(const std::shared_ptr<YVMergeFile>& node, TreeHold& tree, bool& recordFailure);
    YVSyncFailCode moveLocalFileJob(const std::shared_ptr<YVMergeFile>& node);
    YVSyncFailCode freeFileJob(const std::shared_ptr<YVMergeFile>& node);
    YVSyncFailCode cacheFileJob(const std::shared_ptr<YVMergeFile>& node);
    YVSyncFailCode copyAndDeleteServerFileJob(const std::shared_ptr<YVMergeFile>& node, TreeHold& tree);
    void completeUpload(const std::shared_ptr<YVMergeFile>& file, std::int64_t status, bool isPut, TreeHold& tree);
    void completeDownload(const std::shared_ptr<YVMergeFile>& file, std::int64_t status);

    // -- folder task (YVDispatchSyncAction.cpp, YVDispatchSyncActionFolderJobs.cpp) --

    // What a refused pre-check writes: the folder fails and its subtree forgets its server identity.
    void refuseFolderTask(const std::shared_ptr<YVMergeFolder>& node, YVSyncJob entryJob, YVSyncFailCode code);
    YVSyncFailCode runFolderJob(const std::shared_ptr<YVMergeFolder>& node, std::int64_t job, TreeHold& tree,
                                bool& recordFailure);
    YVSyncFailCode uploadFolderJob(const std::shared_ptr<YVMergeFolder>& node, TreeHold& tree);
    YVSyncFailCode downloadFolderJob(const std::shared_ptr<YVMergeFolder>& node);
    YVSyncFailCode deleteServerFolderJob(const std::shared_ptr<YVMergeFolder>& node, TreeHold& tree);
    YVSyncFailCode deleteLocalFolderJob(const std::shared_ptr<YVMergeFolder>& node);
    YVSyncFailCode renameLocalFolderJob(const std::shared_ptr<YVMergeFolder>& node);
    YVSyncFailCode renameServerFolderJob(const std::shared_ptr<YVMergeFolder>& node, TreeHold& tree);
    YVSyncFailCode moveServerFolderJob(const std::shared_ptr<YVMergeFolder>& node, TreeHold& tree);
    void failMovedFolder(const std::shared_ptr<YVMergeFolder>& node, const std::string& oldServer,
                         const std::string& inDestination);
    void finishMovedFolder(const std::shared_ptr<YVMergeFolder>& node, const YVServerResult& answer,
                           const std::string& oldLocal, const std::string& oldServer, YVSyncFailCode& result,
                           TreeHold& tree);
    YVSyncFailCode moveLocalFolderJob(const std::shared_ptr<YVMergeFolder>& node);
    YVSyncFailCode storeStateFolderJob(const std::shared_ptr<YVMergeFolder>& node, YVSyncJob job);
    YVSyncFailCode copyAndDeleteServerFolderJob(const std::shared_ptr<YVMergeFolder>& node, TreeHold& tree);

    // -- server operations (YVDispatchSyncActionServer*.cpp) --

    // -- nodes, placeholders and sync-setting rows (YVDispatchSyncActionNodes.cpp, ...Placeholder.cpp,
    //    ...SyncSettings.cpp) --
};
