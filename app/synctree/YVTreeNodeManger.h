#pragma once

#include "app/synctree/enums/YVSyncTarget.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace platform {
template <typename T> class NoDestructor;
}
template <class Value> class YVCacheItemObject;
template <class Value, class Key> class YVTreeNode;

class YVBuildTreeNodeDelegate;
struct YVError;
class YVEventsManager;
class YVFileInformationDB;
class YVLoadRows;
struct YVLocalEntry;
class YVLocalSyncInfo;
class YVMergeBase;
class YVMergeFile;
class YVMergeFolder;
class YVMergeRootFolder;

// The single owner of the merged tree and the answer to "which node stands for this path". The root
// node and the sync-root path are swapped together as one immutable snapshot, so a query that started
// on the old tree answers from it while a build installs a new one. Any thread may query.
//
// The build side (the build driver, the configuration comparison and the local load) is defined in
// the builder library yv_synctree_build, a floor above the sync database; the queries, the path map
// and the flags here on the nodes floor. The build runs on the engine's operation thread only.
class YVTreeNodeManger
{
public:
    // Relation codes of the configuration comparison.
    static constexpr std::int32_t kSyncListSame = 0;
    static constexpr std::int32_t kSyncListInside = 1;
    static constexpr std::int32_t kSyncListAncestor = 2;
    static constexpr std::int32_t kSyncListUnrelated = 3;

    // The configuration rows in use, with their folded paths; defined by the builder.
    struct SyncSettings;
    std::shared_ptr<const SyncSettings> syncSettings() const;
    static YVTreeNodeManger& shareManager();

    // The root node of the tree; null before the first scan.
    std::shared_ptr<YVMergeRootFolder> getRootNode() const;
    // The full path of the sync root.
    std::string rootPath() const;
    // Install a new root node, a new root path, or both at once.
    void setRootNode(std::shared_ptr<YVMergeRootFolder> rootNode);
    void setRootPath(std::string rootPath);
    void setTree(std::shared_ptr<YVMergeRootFolder> rootNode, std::string rootPath);

    std::shared_ptr<YVBuildTreeNodeDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<YVBuildTreeNodeDelegate>& delegate);

    // The node of a local path: nothing before the tree of the pass is built, while sync is paused, or
    // when the path has no node. The last component is looked up among the child folders when the path
    // is a directory on disk or `isDirectory` says so, else among the files.
    static std::shared_ptr<YVMergeBase> getTreeNodeWithPath(const std::string& localPath);
    static std::shared_ptr<YVMergeBase> getTreeNodeWithPath(const std::string& localPath, bool isDirectory);
    // The folder node that holds the item of a local (NO) or server (YES) path; the root kind does not
    // change the answer.
    static std::shared_ptr<YVMergeFolder> getParent(const std::string& path, bool isServer, YVSyncTarget syncType);
    // The path relative to the sync root (local) or to "/" (server), without a leading separator;
    // nothing for a path outside it. The prefix test is plain text.
    std::optional<std::string> getRelationPath(const std::string& path, bool isServer) const;

    // The tree's one lock of compound changes: applying a job, admission's lookups, a task writing its
    // outcome. Never held across a server request, a transfer or a walk of the disk. Taken after the
    // server-job cache's lock and before the engine's job-queue locks.
    std::recursive_mutex& treeLock() const;

    // ---- Path map and build flags (nodes floor) ----

    // Registers the node under that exact path; nothing when either is absent.
    void mapTreeNode(const std::shared_ptr<YVMergeBase>& node, const std::string& byPath);
    // The node last registered under the exact path; else the file of that name in the folder
    // registered under the path's parent (the local scan registers folders, not every file's path).
    std::shared_ptr<YVMergeBase> mappedNode(const std::string& path) const;
    void clearPathMap();
    // NO while buildCacheTree runs.
    bool isCompleted() const;
    void setIsCompleted(bool value);
    // Set by stop; a running build ends through the engine-state check instead.
    bool mStop() const;
    void setMStop(bool value);
    std::shared_ptr<YVMergeFolder> personalRoot() const;
    std::shared_ptr<YVMergeFolder> sharedRoot() const;
    std::shared_ptr<YVMergeFolder> groupRoot() const;
    std::shared_ptr<YVMergeFolder> publicRoot() const;
    std::shared_ptr<YVMergeFolder> getGroupRootNode() const { return groupRoot(); }
    YVEventsManager& eventsMgr() const;

    // ---- Build driver (yv_synctree_build) ----

    // Builds the merged tree for one sync pass and reports to the delegate. Engine thread.
    static void buildCacheTree();
    static void startBuildTree();
    // The incremental build, from the server's change lists since the last sync time.
    static void startSmartBuildTree();
    // Relation code of a path to the configuration rows of one target, by local or by server path.
    static std::int32_t compareLocalSyncList(const std::string& path, bool fileType, YVSyncTarget type);
    static std::int32_t compareServerSyncList(const std::string& path, bool fileType, YVSyncTarget type);
    static std::int32_t comparePathFromSyncList(const std::string& path, bool fileType, YVSyncTarget type,
                                                bool isRelativePath);
    // Whether every file right inside the local folder lies within the configuration rows of the target (a
    // row names the folder's files or a folder above them): each such file then compares inside.
    static bool localSyncListHoldsFilesOf(const std::string& folder, YVSyncTarget type);

    void setup();
    void clean();
    void stop();
    // Swaps in the database's cached configuration list, whole.
    void syncSettingListChanged();
    bool buildSyncCacheTreeProccess();
    // The engine-state check, logging in the given category.
    bool isSyncEngineRunning(int category);
    // Removes a shared folder whose sharing was cancelled (Share rows only).
    void cancelShareDeleteFolder(const YVLocalSyncInfo& row);

    // ---- Local load (yv_synctree_build) ----

    // The local load of a build: database rows, disk scan, database-only rows. NO when there is no
    // root path or the sync root or a root folder that rows need cannot be listed.
    bool loadLocalAllSubItemsOld();
    void setupRootNode();
    void recursiveBuildLocalTreeForNode(const std::shared_ptr<YVMergeRootFolder>& rootNode);
    // Scans one folder and its sub-folders, depth first.
    void buildNextTreeNode(const std::shared_ptr<YVMergeFolder>& folder);
    // Rescans a folder against the given rows; badges 64, no change records.
    void loadTreeLocalAllSubItemsUnderNode(const std::shared_ptr<YVMergeFolder>& folder,
                                           const std::vector<YVFileInformationDB>& cacheItems);
    void loadUnmatchedCacheItems();
    // Paths ordered by their number of components, fewer first.
    static std::vector<std::string> sortedByPathComponents(std::vector<std::string> paths);
    // What the last local load spent on its steps, in milliseconds.
    struct LocalLoadTimes
    {
        double rows = 0;
        double scan = 0;
        double leftovers = 0;
        std::size_t rowCount = 0;
        std::size_t leftoverCount = 0;
    };
    LocalLoadTimes lastLocalLoadTimes() const { return loadTimes_; }

    // ---- Server load (yv_synctree_build) ----

    // The callback of a listing that failed: the folder whose list failed, the completion flag (always NO
    // from these loaders) and the error, when there is one.
    using LoadFailure =
        std::function<void(const std::shared_ptr<YVMergeFolder>& node, bool finished, const YVError* error)>;

    // The server side of the personal or shares root (or any folder): NO when a list failed with a code
    // other than 4101, after build failure 6 was reported.
    bool loadServerListForNode(const std::shared_ptr<YVMergeFolder>& node);
    // The team-folder or shared-drive root: NO when a list failed with a code other than 4101 and 3101.
    bool loadServerGroupListForNode(const std::shared_ptr<YVMergeFolder>& node);
    // One level of a partly selected folder; selected folders below it are loaded whole.
    void loadNextLayerFolder(const std::shared_ptr<YVMergeFolder>& node, const LoadFailure& failure);
    void loadGroupNextLayerFolder(const std::shared_ptr<YVMergeFolder>& node, const LoadFailure& failure);
    // The engine's reload of one folder: clears the Server bits of its children, then sets them again from
    // the server's list.
    void loadChildrenItems(const std::shared_ptr<YVMergeFolder>& node, const LoadFailure& failure);
    // The engine's refresh of the team-folder or shared-drive root: renames and roles of known roots.
    void updateSubRootFolderInGroupAndPublic(const std::shared_ptr<YVMergeFolder>& node, const LoadFailure& failure);
    // Node makers: older-shape records (shares and bulk lists) and current-shape records (resource list).
    std::shared_ptr<YVMergeFile> makeSubFile(const nlohmann::json& record, const std::string& fullPath,
                                             const std::shared_ptr<YVMergeFolder>& parent);
    std::shared_ptr<YVMergeFile> unityAPIMakeSubFile(const nlohmann::json& record, const std::string& fullPath,
                                                     const std::shared_ptr<YVMergeFolder>& parent);
    std::shared_ptr<YVMergeFolder> makeSubFolder(const nlohmann::json& record, const std::string& fullPath,
                                                 const std::shared_ptr<YVMergeFolder>& parent);
    std::shared_ptr<YVMergeFolder> unityAPIMakeSubFolder(const nlohmann::json& record, const std::string& fullPath,
                                                         const std::shared_ptr<YVMergeFolder>& parent);
    // A node found by its key under another server name becomes a local rename.
    void checkWhetherNeedRename(const std::shared_ptr<YVMergeBase>& node, const std::string& withResKey,
                                const std::string& withName);

    // ---- Server properties and permissions of nodes (yv_synctree_build) ----

    static void setUnityServerProperty(const std::shared_ptr<YVMergeBase>& node, const nlohmann::json& serverData,
                                       YVSyncTarget type);
    static void setServerProperty(const std::shared_ptr<YVMergeBase>& node, const nlohmann::json& serverData,
                                  YVSyncTarget type);
    static void updateUserRole(const std::shared_ptr<YVMergeBase>& node, const nlohmann::json& serverData);
    void updatePermissionInfo(const std::shared_ptr<YVMergeBase>& node, const nlohmann::json& serverData);
    void setUnityReadOnly(const nlohmann::json& record, const std::shared_ptr<YVMergeBase>& base,
                          const std::shared_ptr<YVMergeFolder>& parent);
    void setReadOnly(const nlohmann::json& record, const std::shared_ptr<YVMergeBase>& base,
                     const std::shared_ptr<YVMergeFolder>& parent);
    // YES when the dictionary's "ownership" is "N".
    static bool isNeedDeleteByPermission(const nlohmann::json& dictionary);
    // Keeps the resource key of the configuration row of a selected item current.
    void checkAndUpdateSyncConfig(const std::string& resourceKey, const std::optional<std::string>& fullPath,
                                  bool isfolder);
    // YES (once) when a failed item waits for the folder or one of its children; that row is removed.
    bool isNeedUpdateAllFailedNode(const std::shared_ptr<YVMergeFolder>& node);
    // "updateDate" in milliseconds: null gives no date, absent gives 1970.
    static std::optional<std::chrono::system_clock::time_point>
    getModifyDateFromAttributes(const nlohmann::json* record);
    // The last-synced row of the key when its relative path is the given path.
    std::optional<YVFileInformationDB> queryItemPathFromFilesinfo(const std::string& path,
                                                                  const std::string& WithResourceKey);

    // ---- Bulk sub-tree load (yv_synctree_build) ----

    // A selected folder, loaded whole: its folders in one paged list, their files 100 folders a request.
    void loadCurrentFolderAllChildren(const std::shared_ptr<YVMergeFolder>& node, const LoadFailure& failure);
    bool cacheSubfolderAndFiles(const std::string& resourceKey, const std::string& path, std::optional<YVError>* error);
    bool cacheFolderAndFilesWithResourcekey(const std::string& resourceKey, const std::string& path,
                                            std::optional<YVError>* error);
    // The files of the folders, in batches of at most 100 keys; empty after a failure.
    std::vector<nlohmann::json> getAllSubFiles(const std::vector<std::string>& keys, const std::string& path,
                                               std::optional<YVError>* error);
    void cacheServerFolder(const std::vector<nlohmann::json>& records);
    void cahceServerFile(const std::vector<nlohmann::json>& records);
    void addCacheItem(const nlohmann::json& record, const std::string& forkey);
    void addRelationCacheItem(const std::string& childKey, const std::string& forkey);
    static std::vector<std::string> returnResourcekey(const std::vector<nlohmann::json>* records);
    std::vector<std::shared_ptr<nlohmann::json>> getCacheSubItemtWithResourceKey(const std::string& resourceKey) const;
    void releaseCacheData();
    void loadCacheServerList(const std::shared_ptr<YVMergeFolder>& node);
    void addCacheListIntoTree(const std::shared_ptr<YVMergeFolder>& parent, const nlohmann::json& cacheItem,
                              const std::string& parentPath);

    // ---- Incremental build (yv_synctree_build) ----

    // The change entries of one target, indexed by folder key once per list.
    struct ChangeList;
    using ChangeListPtr = std::shared_ptr<const ChangeList>;
    // A change request that failed: its request row and error, each absent when there was none.
    using ChangeFailure = std::function<void(const YVLocalSyncInfo* row, const YVError* error)>;
    // The folder callback of a record merge: the folder and its root kind.
    using FolderCallback = std::function<void(const std::shared_ptr<YVMergeFolder>& folder, YVSyncTarget type)>;

    // The build from the server's change lists since the last sync time; a failure it reports ends it.
    void smartBuildSyncCacheTreeProccess();
    // The change list of the target; null after a failure (reported through the callback) or a stop.
    ChangeListPtr getServerChangedFolders(YVSyncTarget target, const ChangeFailure& failure);
    // The folder rows of the target, plus one made-up row per folder that holds configured single files.
    std::vector<YVLocalSyncInfo> filterSyncseting(YVSyncTarget target);
    void loadMergeCacheTreeWithPersonalChanges(const ChangeListPtr& personal, const ChangeListPtr& withSharedChanges,
                                               const std::vector<YVLocalSyncInfo>& withCanceledShare,
                                               const ChangeListPtr& withGroupChanges,
                                               const ChangeListPtr& withPublicChanges);
    // The change entry of the folder's key; null when there is none, an argument is missing or the build
    // stopped.
    const nlohmann::json* queryChangesFolder(const ChangeList* changes, const std::shared_ptr<YVMergeBase>& withTree);
    // The selected files directly in the personal root on the server; nothing when the listing failed.
    std::optional<std::vector<nlohmann::json>> getRootFileChangedByServer();
    // YES once the running build reported a failure; cleared when a build starts.
    bool buildFailureReported() const;
    // YES when the last build was an incremental one that finished and the server named no changed
    // folder since the last sync time: asking from that time again gives the same answer.
    bool lastBuildFoundNoServerChange() const { return noServerChange_.load(); }
    // A name refused as a failed item (kept through the running incremental build's clearing): a server
    // name under its server path, or a disk item under its full path.
    struct Refusal
    {
        std::string path;
        bool isDir = false;
        YVSyncTarget type = YVSyncTarget::Personal;
        std::int64_t code = 0;
        // The server folder it was listed in: a folder holding a failed item is listed again by the next
        // incremental build, which so finds the name again while it stands.
        std::string parentKey;
        bool onDisk = false;
    };
    void noteRefusal(Refusal refusal);
    // A disk item the scan cannot sync as it is (a second spelling of a name, not a file or folder): a
    // failed item under its full path, noted as this build's refusal.
    void refuseDiskItem(const std::string& fullPath, std::int64_t code);

    // ---- Server change-list load (yv_synctree_build) ----

    void loadServerRootFileChanges(const std::shared_ptr<YVMergeFolder>& node);
    // A folder not named in the list keeps its last-synced server side and the walk goes on below it; a
    // named one is listed and merged record by record.
    void loadChangesFolderFileListFromServer(const std::shared_ptr<YVMergeFolder>& node, const ChangeList* changes);
    void isAddCacheFolderTreeServer(const std::shared_ptr<YVMergeFolder>& parent, const nlohmann::json& item,
                                    const std::string& parentPath, const FolderCallback& calllBlock);
    void isAddCacheFolderTreeServer(const std::shared_ptr<YVMergeFolder>& parent, const nlohmann::json& item,
                                    const std::string& parentPath);
    // A folder new on the server, listed and merged whole.
    void loadSubFileListServer(const std::shared_ptr<YVMergeFolder>& node);
    void loadChangesForRootGroupAndPublicFromServer(const std::shared_ptr<YVMergeFolder>& node,
                                                    const ChangeList* changes);
    void checkSharedRootChanges(const std::shared_ptr<YVMergeFolder>& node);

private:
    struct Tree;
    struct LoadCache;

    // The local-load steps (yv_synctree_build).
    bool checkRootFolders(const YVLoadRows& rows);
    void prepareNodeInfoFromDataBase();
    // The last scan's memo of the items' records, beside the database.
    void openScanMemo(LoadCache& cache);
    // YES when the disk item is the one the last sync knew at its path (its row's file number).
    bool isLastSyncedItem(const std::string& fullPath, const YVLocalEntry& entry) const;
    void scanEntry(const std::shared_ptr<YVMergeFolder>& folder, const std::string& folderPath,
                   const YVLocalEntry& entry, bool resync, const std::vector<YVFileInformationDB>* cacheItems);
    // The node makers take the entry as listed: its attributes and its share records. A node they make takes
    // `rowKey`, the key of its row, when there is one.
    std::shared_ptr<YVMergeFolder> productRootNode(const std::string& path, YVSyncTarget type,
                                                   const YVLocalEntry& entry);
    std::shared_ptr<YVMergeFile> makeLocalFileNodeBy(const std::string& path,
                                                     const std::shared_ptr<YVMergeFolder>& parent,
                                                     const YVLocalEntry& entry, std::string_view rowKey = {});
    std::shared_ptr<YVMergeFolder> makeLocalFolderNodeBy(const std::string& path,
                                                         const std::shared_ptr<YVMergeFolder>& parent,
                                                         const YVLocalEntry& entry, std::string_view rowKey = {});
    bool shouldIgnoreItemAt(const std::string& path, const YVMergeFolder& parent, bool isFolder);
    // Joins the node to its row read from the database, when the load has no cache of the rows.
    bool updateDBInfoForNode(const std::shared_ptr<YVMergeBase>& node, const std::string& relationPath);
    bool updateNode(const std::shared_ptr<YVMergeBase>& node, const std::vector<YVFileInformationDB>& cacheItems,
                    const std::string& relatePath);
    bool updateNodeInfo(const std::shared_ptr<YVMergeBase>& node, const YVFileInformationDB* dbItem);
    struct LoadRow;
    bool updateNodeInfo(const std::shared_ptr<YVMergeBase>& node, const LoadRow& row);
    // The date of a row's "yyyy.MM.dd HH:mm:ss" text.
    std::optional<std::chrono::system_clock::time_point> rowDate(std::string_view fileTime) const;
    void recordChangesEventDuringLogout(const std::shared_ptr<YVMergeBase>& node, const std::string& fullPath,
                                        const struct stat& property);
    void setRootFolderNodes(std::shared_ptr<YVMergeFolder> personal, std::shared_ptr<YVMergeFolder> shared,
                            std::shared_ptr<YVMergeFolder> group, std::shared_ptr<YVMergeFolder> pub);
    // The server-load steps (yv_synctree_build).
    std::shared_ptr<YVMergeFile> makeFile(const nlohmann::json& record, const std::string& fullPath,
                                          const std::shared_ptr<YVMergeFolder>& parent, bool unity);
    std::shared_ptr<YVMergeFolder> makeFolder(const nlohmann::json& record, const std::string& fullPath,
                                              const std::shared_ptr<YVMergeFolder>& parent, bool unity);
    // The record's server properties and read-only state, in the current or the older record shape.
    void applyServerRecord(const nlohmann::json& record, const std::shared_ptr<YVMergeBase>& node,
                           const std::shared_ptr<YVMergeFolder>& parent, bool unity);
    void walkLevelRecord(const std::shared_ptr<YVMergeFolder>& node, const nlohmann::json& record, bool sharesRoot,
                         const LoadFailure& failure, bool& endLevel);
    // Inserts one record of a reload; answers the folder whose own children are to be loaded next.
    std::shared_ptr<YVMergeFolder> reloadRecord(const std::shared_ptr<YVMergeFolder>& node,
                                                const nlohmann::json& record, const LoadFailure& failure);

    YVTreeNodeManger();
    ~YVTreeNodeManger();
    friend class platform::NoDestructor<YVTreeNodeManger>;

    // The incremental build's own failure report and engine-state check.
    void reportBuildFailure(std::int64_t code, const std::optional<std::string>& path,
                            const std::optional<YVError>& error);
    bool isBuildStepRunning(int category);
    void listChangedFolder(const std::shared_ptr<YVMergeFolder>& node, const nlohmann::json* change,
                           const ChangeList* changes);
    void mergeChangedListing(const std::shared_ptr<YVMergeFolder>& node, const nlohmann::json* change,
                             const ChangeList* changes, const nlohmann::json& list, bool foldersOnly);
    void mergeFolderRecord(const std::shared_ptr<YVMergeFolder>& parent, const nlohmann::json& item,
                           const std::string& name, const std::string& path, std::int32_t relation,
                           const FolderCallback& calllBlock);
    void mergeFileRecord(const std::shared_ptr<YVMergeFolder>& parent, const nlohmann::json& item,
                         const std::string& name, const std::string& path, std::int32_t relation);

    std::shared_ptr<const Tree> tree() const;
    static std::optional<std::string> relationPath(const Tree& tree, const std::string& path, bool isServer);
    static std::shared_ptr<YVMergeFolder> parentIn(const Tree& tree, const std::string& path, bool isServer);

    struct State;
    std::unique_ptr<State> state_;
    // The configuration rows with their folded paths, replaced whole under the mutex.
    mutable std::mutex settingsMutex_;
    std::shared_ptr<const SyncSettings> mSyncSettingList;
    // The database cache of the running local load; null otherwise. Engine thread only.
    std::shared_ptr<LoadCache> dbMaps_;
    LocalLoadTimes loadTimes_;
    // The records of one bulk load: by resource key, and the child keys of each folder key. Made on the
    // first store; engine thread only.
    std::shared_ptr<YVCacheItemObject<nlohmann::json>> serverItems;
    std::shared_ptr<YVTreeNode<std::string, std::string>> relationServerItems;
    // Set when the running build reported a failure; its next check then ends it.
    std::atomic<bool> buildFailed_{false};
    // See lastBuildFoundNoServerChange(); cleared when a build starts.
    std::atomic<bool> noServerChange_{false};
    // The personal root's listing of the running incremental build. Engine thread only.
    std::shared_ptr<const nlohmann::json> personalRootListing_;
    // The names refused since the running incremental build began: its final clearing of the failed items
    // (the last pass's) keeps these, which this pass found.
    // Writes a noted refusal's failed item again, after the clearing that ends an incremental build.
    static void recordRefusalAgain(const Refusal& refusal);
    std::mutex refusalsMutex_;
    std::vector<Refusal> refusals_;
};
