#pragma once

#include "app/synctree/YVStoreState.h"
#include "app/synctree/YVSyncJob.h"
#include "app/synctree/enums/YVChangeEvent.h"
#include "app/synctree/enums/YVSyncTarget.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace platform {
template <typename T> class NoDestructor;
}

class YVFileLinkShare;
class YVJobInfo;
class YVMergeBase;
class YVMergeFile;
class YVMergeFolder;

// What the decider asks of the sync engine. The engine implements it and sets itself as the decider's
// delegate before each pass; the decider holds it weakly.
class YVDetermineDelegate
{
public:
    virtual ~YVDetermineDelegate() = default;

    // Whether the engine still runs; nothing when this delegate does not answer the question, and the
    // decider then treats it as absent.
    virtual std::optional<bool> isSyncEngineRunning() { return std::nullopt; }
    // Hands a decided node to the engine to queue its task. A Conflict is answered before this returns.
    virtual void determineTask(const std::shared_ptr<YVMergeBase>& node) = 0;
    // Hands a node whose item is only to be made as a placeholder (the engine sets job CreatePlacheHolder).
    virtual void placeHolderDetermineTask(const std::shared_ptr<YVMergeBase>& node) = 0;
    // Whether the engine takes the end-of-pass call below.
    virtual bool respondsToDeterminTaskCompleted() const { return false; }
    // The end of the whole-tree pass.
    virtual void determinTaskCompleted() {}
    // The sync root path.
    virtual std::string determinWithSyncRootPath() = 0;
    // Runs the block on the engine's operation thread, after what the engine is doing now. Used by
    // answers that arrive on other threads (the delete confirmation) to touch the tree safely.
    virtual void runOnEngineThread(std::function<void()> block) = 0;
};

// The decider: settles every node's job, state and store state after a build, decides the children of
// a folder that changed on the server, and applies queued local and server jobs to the merged tree. One
// shared instance; it runs on the engine's operation thread.
class YVTreeNodeDetermine
{
public:
    static YVTreeNodeDetermine& shareManager();

    std::shared_ptr<YVDetermineDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<YVDetermineDelegate>& delegate);

    // ---- Decision pass ----

    // The whole-tree pass from the root node: decides, clears the recorded events, reports the end.
    void startDetermineNode(const std::shared_ptr<YVMergeFolder>& rootNode);
    // Decides one node and its subtree, as the whole-tree pass does for each node.
    void determineNode(const std::shared_ptr<YVMergeBase>& node);
    void confirmSyncState(const std::shared_ptr<YVMergeBase>& node);
    void confirmFolderSyncJob(const std::shared_ptr<YVMergeFolder>& folder);
    void confirmFileSyncJob(const std::shared_ptr<YVMergeFile>& file);
    // NO for a folder; for a file YES unless its store state is Online.
    static bool checkDownloadNecessity(const std::shared_ptr<YVMergeBase>& node);
    // Badges a locked file with its lock flag; nothing for an unlocked one.
    static void sendLockStateToFinder(const std::shared_ptr<YVMergeFile>& file);
    // The running check, logging in the given category.
    bool isSyncEngineRunning(int category) const;

    // ---- Event matching ----

    using PairBlock = std::function<void(const std::shared_ptr<YVMergeBase>& originNode,
                                         const std::shared_ptr<YVMergeBase>& currentNode)>;
    YVSyncJob getSyncJobNode(const std::shared_ptr<YVMergeBase>& node, const std::string& path, const PairBlock& block);
    void handleNodeOccuredAction(const std::shared_ptr<YVMergeBase>& node, const std::string& path);

    // ---- Folder-update comparison ----

    void determineNodeForChildren(const std::shared_ptr<YVMergeFolder>& folder);
    void confirmFolderForChildren(const std::shared_ptr<YVMergeFolder>& folder);
    void compareAndConfirmNode(const std::shared_ptr<YVMergeFolder>& folder);
    void compareAndConfirmFile(const std::shared_ptr<YVMergeFile>& file);
    void downloadIfNeeded(const std::shared_ptr<YVMergeBase>& node);

    // ---- Local jobs: files ----

    std::shared_ptr<YVMergeBase> applyJob_Local(const std::shared_ptr<YVJobInfo>& job);
    std::shared_ptr<YVMergeBase> applyJob_LocalFile(const std::shared_ptr<YVJobInfo>& job);
    std::shared_ptr<YVMergeBase> composeNodeByInfo(const std::shared_ptr<YVJobInfo>& job,
                                                   const std::shared_ptr<YVMergeFolder>& ParentFolder,
                                                   const std::string& FileName);
    static bool isSameFile(const std::shared_ptr<YVMergeFile>& file, const std::string& withPath);
    static void updateLocalSyncInfoListByDelete(const std::string& path, bool isFile);

    // ---- Local jobs: folders ----

    std::shared_ptr<YVMergeBase> applyJob_LocalFolder(const std::shared_ptr<YVJobInfo>& job);
    std::shared_ptr<YVMergeBase> composeFolderWithInfo(const std::shared_ptr<YVJobInfo>& job,
                                                       const std::shared_ptr<YVMergeFolder>& currentFolder,
                                                       const std::string& lastName,
                                                       const std::shared_ptr<YVMergeFolder>& parent);

    // ---- Local moves and copies ----

    std::shared_ptr<YVMergeBase> handleMoveFile(const std::shared_ptr<YVJobInfo>& job,
                                                const std::shared_ptr<YVMergeFolder>& parent, const std::string& name);
    std::shared_ptr<YVMergeBase> handleMoveFolder(const std::shared_ptr<YVJobInfo>& job,
                                                  const std::shared_ptr<YVMergeFolder>& parent,
                                                  const std::string& name);
    std::shared_ptr<YVMergeFolder> handleCopyFolder(const std::shared_ptr<YVJobInfo>& job,
                                                    const std::shared_ptr<YVMergeFolder>& parent,
                                                    const std::string& name);
    std::shared_ptr<YVMergeFolder> makeFolderWithInfo(const std::shared_ptr<YVJobInfo>& job,
                                                      const std::shared_ptr<YVMergeFolder>& fromDestParent,
                                                      const std::string& destName,
                                                      const std::shared_ptr<YVMergeFolder>& currentFolder,
                                                      const std::string& name);
    static bool updateLocalFileNode(const std::shared_ptr<YVMergeFile>& file, const std::string& localPath);
    // Posts the notification of that name on the main thread.
    static void sendNotification(const std::string& name);
    // YES for a LocalMove whose destination folder has no node yet although it stands on disk in a place
    // the sync covers (made a moment ago, its own job still queued): the job must wait for that node
    // rather than become a deletion on the server.
    static bool isMoveWaitingForParent(const YVJobInfo& job);

    // ---- Server jobs ----

    std::shared_ptr<YVMergeBase> applyJob_Server(const std::shared_ptr<YVJobInfo>& job);
    std::shared_ptr<YVMergeBase> findItemWithServerPath(const std::string& serverPath, YVSyncTarget andSyncType);
    std::shared_ptr<YVMergeFolder> getNodeIfHappenedRename(const std::shared_ptr<YVMergeFolder>& folder,
                                                           const std::shared_ptr<YVJobInfo>& info);
    void refreshNode(const std::shared_ptr<YVMergeBase>& node, const nlohmann::json& byData);
    void getShareLinkInfo(const std::shared_ptr<YVMergeBase>& node,
                          std::function<void(const YVFileLinkShare&)> success);

    // ---- Server changes of folders and files ----

    std::shared_ptr<YVMergeBase> applyJob_ServerFolder(const std::shared_ptr<YVJobInfo>& job);
    std::shared_ptr<YVMergeBase> applyJob_ServerFile(const std::shared_ptr<YVJobInfo>& job);
    std::shared_ptr<YVMergeBase> applyJob_restoreServerFolder(const std::shared_ptr<YVJobInfo>& job);
    // The server half's folder compose; its name keeps the second selector part, as the local file
    // compose above has the same parameters.
    std::shared_ptr<YVMergeBase> composeNodeByInfoWithParent(const std::shared_ptr<YVJobInfo>& job,
                                                             const std::shared_ptr<YVMergeFolder>& withParent,
                                                             const std::string& lastName);
    std::shared_ptr<YVMergeBase> composeFileByInfo(const std::shared_ptr<YVJobInfo>& job,
                                                   const std::shared_ptr<YVMergeFolder>& withParent,
                                                   const std::string& fileName);
    static std::shared_ptr<YVMergeFile> findItemFile(const std::shared_ptr<YVMergeFolder>& folder,
                                                     const std::string& itemResourceKey);
    bool setAttributesByServer(const std::shared_ptr<YVMergeFile>& file, const std::string& name);
    // The date of "updateDate" (milliseconds since 1970): nothing for null or no record, the epoch when
    // absent. The server load's reading, shared.
    static std::optional<std::chrono::system_clock::time_point>
    getModifyDateFromAttributes(const nlohmann::json* attributes);
    static YVStoreState getFinderStatusByParent(const std::shared_ptr<YVMergeFolder>& parent, YVChangeEvent action);

    // ---- Server permission and lock changes ----

    std::shared_ptr<YVMergeBase> handleServerPermissionChanage(const std::shared_ptr<YVJobInfo>& job);
    bool updatePermission(const std::shared_ptr<YVMergeFolder>& folder, const nlohmann::json& byServerData);
    void updateSubItemPermission(const std::shared_ptr<YVMergeFolder>& folder);
    void handleLockedFileReadonlyProperty(const std::shared_ptr<YVMergeBase>& node, bool originLockStatus);

private:
    YVTreeNodeDetermine() = default;
    friend class platform::NoDestructor<YVTreeNodeDetermine>;

    mutable std::mutex delegateMutex_;
    std::weak_ptr<YVDetermineDelegate> delegate_;

    // The resume list's keys as the whole-tree pass read them at its start, so that a file's decision
    // looks its key up without reading the settings; nothing outside that pass.
    std::mutex passResumeMutex_;
    std::optional<std::unordered_set<std::string>> passResumeKeys_;
    // Whether an interrupted download of the node's key is listed.
    bool hasResumeEntry(const YVMergeBase& node);

    // ---- Decision pass, event matching and folder comparison: internals ----

    // What a local file carrying the placeholder marker holds: nothing (never uploaded: its local side
    // counts as unchanged) or data some program wrote into it (kept as a conflict, never uploaded).
    enum class PlaceholderContent { NotMarked, Empty, Written };
    // With what the scan saw of the marker, while the node still holds it.
    static PlaceholderContent placeholderContentOf(const YVMergeFile& file);
    // `scannedMark` false: the scan saw no marker, nothing is read.
    static PlaceholderContent placeholderContentOf(const YVMergeFile& file, std::optional<bool> scannedMark);

    // Where a file exists and how its sides compare. A local side that differs from its row is read
    // as unchanged when the item is a placeholder holding no data.
    struct FileFacts
    {
        bool local = false;
        bool server = false;
        bool db = false;
        bool localUnchanged = false;
        bool serverUnchanged = false;
        bool localEqualsServer = false;
        // Tested only when the local side differs from its row.
        PlaceholderContent placeholder = PlaceholderContent::NotMarked;
        // What the scan saw of the placeholder marker and the permission record, when it did.
        std::optional<bool> placeholderMark;
        std::optional<bool> permissionRecord;
    };
    static FileFacts fileFactsOf(const YVMergeFile& file);
    // Whether an item below a folder holds something only the local side has: an item without a row,
    // or a file that changed since its row (placeholders holding no data excepted).
    static bool hasLocalChangeBelow(const YVMergeFolder& folder);
    // A marked file that would be uploaded without any server copy: a failed item, no job.
    static void refusePlaceholderUpload(const std::shared_ptr<YVMergeFile>& file);

    // The running check, with the line to log when the engine stopped.
    bool isEngineRunning(int category, const char* stoppedLine) const;
    // The delegate while the engine runs; none (logged as isEngineRunning logs it) otherwise.
    std::shared_ptr<YVDetermineDelegate> runningEngine(int category, const char* stoppedLine) const;
    // Hand-overs after a running check in the category; NO when nothing was handed over.
    bool handOver(const std::shared_ptr<YVMergeBase>& node, int category);
    bool handOverPlaceholder(const std::shared_ptr<YVMergeBase>& node, int category);

    // A folder and its local path, made once for the visits of its files.
    struct FolderPath
    {
        const YVMergeFolder* folder;
        std::string_view path;
    };
    // The visit of one folder or one file of the pass. A file's visit is NO when it decided nothing.
    void visitFolder(const std::shared_ptr<YVMergeFolder>& folder);
    bool visitFile(const std::shared_ptr<YVMergeFile>& file, const std::optional<FolderPath>& folderPath = {});
    bool decideFolder(const std::shared_ptr<YVMergeFolder>& folder);
    bool decideFile(const std::shared_ptr<YVMergeFile>& file);
    void decideFileByRows(const std::shared_ptr<YVMergeFile>& file, const FileFacts& facts,
                          YVDetermineDelegate& engine);
    // A node whose server side could not be read: nothing is decided, only a refused folder's failure.
    static void reportUnknownSide(const std::shared_ptr<YVMergeBase>& node);
    static void sendFolderBadge(const std::shared_ptr<YVMergeFolder>& folder);
    static void sendFileBadge(const std::shared_ptr<YVMergeFile>& file, const std::optional<FolderPath>& folderPath);

    // The comparison's decisions; NO when the engine had stopped.
    bool compareFolder(const std::shared_ptr<YVMergeFolder>& folder);
    bool compareFile(const std::shared_ptr<YVMergeFile>& file);
    bool handOverRenameFoundByReload(const std::shared_ptr<YVMergeBase>& node);

    // Event matching: the pair's application, and the delete confirmation of a node on the server and
    // in the database only.
    void applyPair(const std::shared_ptr<YVMergeBase>& node, YVSyncJob result,
                   const std::shared_ptr<YVMergeBase>& originNode, const std::shared_ptr<YVMergeBase>& currentNode);
    void applyDeleteServer(const std::shared_ptr<YVMergeBase>& node, const std::string& path);
    void askDeleteConfirmation(const std::shared_ptr<YVMergeBase>& node, const std::string& path);
    void onDeleteConfirmed(const std::weak_ptr<YVMergeBase>& node, const std::string& path);
    bool isDeleteConfirmed(const std::shared_ptr<YVMergeBase>& node) const;
    void setDeleteConfirmed(const std::shared_ptr<YVMergeBase>& node);

    // Nodes whose deletion on the server the user confirmed.
    mutable std::mutex confirmedMutex_;
    std::vector<std::weak_ptr<YVMergeBase>> confirmedDeletions_;

    // ---- Server jobs, server changes and permissions: internals ----

    // The local path of a server path (the sync root joined with it); empty without a delegate.
    std::string localPathOfServerPath(const std::string& serverPath) const;
    // NO (and the server load's failed item) for a name from a job that cannot stand on disk.
    static bool acceptServerName(const std::string& name, const std::string& serverPath, bool isDir,
                                 YVSyncTarget syncType);
    // The item's server record (blocking); nothing and the envelope code (0 for a transport or decoding
    // failure) when it could not be read.
    static std::optional<nlohmann::json> fetchFileRecord(const std::shared_ptr<YVMergeBase>& node,
                                                         std::int64_t* errorCode);
    // YES when the local file holds changes the last sync did not see: no last-synced side, or a fresh
    // lstat that differs from it in size or whole second.
    static bool hasUnsyncedLocalChange(const YVMergeFile& file);
    // YES when a server date may be copied into the file's dates and mtime: it is not the epoch (a record
    // without date), equals the node's known server and last-synced dates, and the file on disk still
    // equals its last-synced side.
    static bool mayCopyServerDate(const YVMergeFile& file, std::chrono::system_clock::time_point serverDate);
    // Copies the server date into the last-synced and local dates and the file's mtime.
    static void copyServerDate(const std::shared_ptr<YVMergeFile>& file,
                               std::chrono::system_clock::time_point serverDate);
    // Saves the file's row with its last-synced size and date, so that local values nobody synced never
    // reach it; nothing without a last-synced side.
    static void saveRowKeepingSyncedSide(const std::shared_ptr<YVMergeFile>& file);
    // Schedules the local deletion of an item the server no longer gives the user and answers the node
    // for the engine. A file with a local edit not yet synced is uploaded instead. A folder that holds
    // local changes is decided by the decision pass's rule (its unchanged items deleted, changed and new
    // ones uploaded, each handed over), and the answer is then nothing.
    std::shared_ptr<YVMergeBase> scheduleLocalDelete(const std::shared_ptr<YVMergeBase>& node);
    // Clears the server side of everything below the folder, which the server no longer gives the user.
    static void clearServerSideBelow(const YVMergeFolder& folder);
    // YES while the node still hangs in the tree the manager holds now.
    static bool isInCurrentTree(const std::shared_ptr<YVMergeBase>& node);
    std::shared_ptr<YVMergeBase> composeServerAddFile(const std::shared_ptr<YVJobInfo>& job,
                                                      const std::shared_ptr<YVMergeFolder>& parent,
                                                      const std::shared_ptr<YVMergeFile>& file,
                                                      const std::string& fileName);
    std::shared_ptr<YVMergeBase> composeServerDeleteFile(const std::shared_ptr<YVJobInfo>& job,
                                                         const std::shared_ptr<YVMergeFile>& file);
    std::shared_ptr<YVMergeBase> composeServerRenameFile(const std::shared_ptr<YVJobInfo>& job,
                                                         const std::shared_ptr<YVMergeFile>& file);
    std::shared_ptr<YVMergeBase> composeServerMoveFile(const std::shared_ptr<YVJobInfo>& job,
                                                       const std::shared_ptr<YVMergeFile>& file);
    std::shared_ptr<YVMergeBase> composeServerLockFile(const std::shared_ptr<YVJobInfo>& job,
                                                       const std::shared_ptr<YVMergeFile>& file);
    std::shared_ptr<YVMergeBase> composeServerRenameFolder(const std::shared_ptr<YVJobInfo>& job,
                                                           const std::shared_ptr<YVMergeFolder>& folder);
    std::shared_ptr<YVMergeBase> composeServerMoveFolder(const std::shared_ptr<YVJobInfo>& job,
                                                         const std::shared_ptr<YVMergeFolder>& folder);
    // The dispatch cases of server jobs.
    std::shared_ptr<YVMergeBase> deleteByResourceKey(const std::shared_ptr<YVJobInfo>& job);
    void applyShareChange(const std::shared_ptr<YVJobInfo>& job, const std::shared_ptr<YVMergeBase>& item);
    static void applyOwnershipChange(const std::shared_ptr<YVJobInfo>& job, const std::shared_ptr<YVMergeBase>& item);
    std::shared_ptr<YVMergeBase> applyFolderUpdate(const std::shared_ptr<YVJobInfo>& job,
                                                   const std::shared_ptr<YVMergeBase>& item);
    // NO when the node is a team-folder item whose team folder is no longer among the user's.
    static bool isGroupFolderAccessible(const std::shared_ptr<YVMergeBase>& node);
    std::shared_ptr<YVMergeBase> applyResourceUpdate(const std::shared_ptr<YVJobInfo>& job,
                                                     const std::shared_ptr<YVMergeBase>& item);
    std::shared_ptr<YVMergeBase> applyRefreshParent(const std::shared_ptr<YVJobInfo>& job,
                                                    const std::shared_ptr<YVMergeBase>& item);
    void applyCreateFileLink(const std::shared_ptr<YVMergeBase>& item);
    static void applyDeleteFileLink(const std::shared_ptr<YVMergeBase>& item);
    // Runs the block on the engine thread once an asynchronous answer is in, when the node is still in
    // the tree then; otherwise logs and drops it.
    void handToEngineThread(const std::shared_ptr<YVMergeBase>& node, const char* what,
                            std::function<void(const std::shared_ptr<YVMergeBase>&)> block);

    // ---- Local jobs, moves and copies: internals ----

    // What lstat tells of an item (never through a symbolic link); the date in whole seconds.
    struct LocalFacts
    {
        std::int64_t fileNumber = 0;
        std::int64_t size = 0;
        std::int64_t modifiedSeconds = 0;
        bool isDir = false;
    };
    static std::optional<LocalFacts> localFacts(const std::string& path);
    // The file or folder of that name in the parent; else a node waiting to be moved to that path.
    static std::shared_ptr<YVMergeFile> localFileNode(const std::shared_ptr<YVMergeFolder>& parent,
                                                      const std::string& name, const std::string& path);
    static std::shared_ptr<YVMergeFolder> localFolderNode(const std::shared_ptr<YVMergeFolder>& parent,
                                                          const std::string& name, const std::string& path);
    // Before a move names a node again: a node that a rename still to be sent filed under its new name goes
    // back under its server name (else its destination name), where the move task looks for it.
    static void fileUnderKnownName(const std::shared_ptr<YVMergeBase>& node, const std::string& destName);
    // Gives the node its new name and files it under that name in its parent.
    static void renameInParent(const std::shared_ptr<YVMergeFolder>& parent, const std::shared_ptr<YVMergeBase>& node,
                               const std::string& newName);
    // Takes the node out of the parent, whichever name it is filed under.
    static void detachFromParent(const std::shared_ptr<YVMergeFolder>& parent,
                                 const std::shared_ptr<YVMergeBase>& node);
    // Takes the node out of its parent, names it and adds it to the destination folder.
    static void moveInTree(const std::shared_ptr<YVMergeBase>& node, const std::shared_ptr<YVMergeFolder>& destParent,
                           const std::string& destName);
    static void badgeFile(const std::shared_ptr<YVMergeFile>& file, const std::string& path, std::uint16_t status);
    static void badgeFolder(const std::shared_ptr<YVMergeBase>& folder, const std::string& path, std::uint16_t status);
    // A file that still carries the placeholder marker and holds no data: never an upload.
    static bool isPlaceholderWithoutData(const std::string& path);
    // NO while the copy made from the node has not ended well: its origin must then stay on the server.
    static bool mayDeleteOriginOfCopy(const std::shared_ptr<YVMergeBase>& node);
    std::shared_ptr<YVMergeBase> reapplyAsLocalAdd(const std::shared_ptr<YVJobInfo>& job, const std::string& path);

    std::shared_ptr<YVMergeBase> applyLocalAddFile(const std::shared_ptr<YVJobInfo>& job,
                                                   const std::shared_ptr<YVMergeFolder>& parent,
                                                   const std::string& name);
    std::shared_ptr<YVMergeBase> applyLocalModifyFile(const std::shared_ptr<YVJobInfo>& job,
                                                      const std::shared_ptr<YVMergeFolder>& parent,
                                                      const std::string& name);
    std::shared_ptr<YVMergeBase> applyLocalRenameFile(const std::shared_ptr<YVJobInfo>& job,
                                                      const std::shared_ptr<YVMergeFolder>& parent,
                                                      const std::string& name);
    std::shared_ptr<YVMergeBase> applyLocalDeleteFile(const std::shared_ptr<YVJobInfo>& job,
                                                      const std::shared_ptr<YVMergeFolder>& parent,
                                                      const std::string& name);
    std::shared_ptr<YVMergeBase> applyLocalFreeFile(const std::shared_ptr<YVJobInfo>& job,
                                                    const std::shared_ptr<YVMergeFolder>& parent,
                                                    const std::string& name);
    std::shared_ptr<YVMergeBase> applyUserStoreFile(const std::shared_ptr<YVJobInfo>& job,
                                                    const std::shared_ptr<YVMergeFolder>& parent,
                                                    const std::string& name);
    std::shared_ptr<YVMergeBase> applyLocalCopyFile(const std::shared_ptr<YVJobInfo>& job,
                                                    const std::shared_ptr<YVMergeFolder>& parent,
                                                    const std::string& name);
    std::shared_ptr<YVMergeBase> copySyncedFile(const std::shared_ptr<YVJobInfo>& job,
                                                const std::shared_ptr<YVMergeFile>& source,
                                                const std::shared_ptr<YVMergeFolder>& destFolder,
                                                const std::string& destName);

    std::shared_ptr<YVMergeBase> applyLocalAddFolder(const std::shared_ptr<YVJobInfo>& job,
                                                     const std::shared_ptr<YVMergeFolder>& current,
                                                     const std::string& name,
                                                     const std::shared_ptr<YVMergeFolder>& parent);
    std::shared_ptr<YVMergeBase> applyLocalRenameFolder(const std::shared_ptr<YVJobInfo>& job,
                                                        const std::shared_ptr<YVMergeFolder>& current,
                                                        const std::shared_ptr<YVMergeFolder>& parent);
    std::shared_ptr<YVMergeBase> applyLocalDeleteFolder(const std::shared_ptr<YVJobInfo>& job,
                                                        const std::shared_ptr<YVMergeFolder>& current,
                                                        const std::shared_ptr<YVMergeFolder>& parent);
    std::shared_ptr<YVMergeBase> applyFolderAction(const std::shared_ptr<YVJobInfo>& job,
                                                   const std::shared_ptr<YVMergeFolder>& current);
};
