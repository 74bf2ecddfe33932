// The local load of the tree manager: the database cache with its clean-up, the scan of the sync root
// and its folders, the joins of nodes to their rows, the database-only rows and the re-sync load.
//
// The scan never follows a symbolic link: each folder is opened relative to its parent's listing and
// every entry is read with fstatat(AT_SYMLINK_NOFOLLOW). Names stay the bytes on disk; the precomposed
// and decomposed forms are used only for keys and comparisons.

#include "app/synctree/YVTreeNodeManger.h"
#include "app/synctree/YVTreeNodeMangerSettings.h"

#include "app/database/YVDBMgr.h"
#include "app/database/YVFileInformationDB.h"
#include "app/database/YVLocalSyncInfo.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/YVCoreSyncController.h"
#include "app/finder/YVFolderIconManager.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVDateFormatter.h"
#include "app/foundation/YVError.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVSyncRootLayout.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVBuildTreeNodeDelegate.h"
#include "app/synctree/YVEventClass.h"
#include "app/synctree/YVEventsManager.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVMergeExtension.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "app/synctree/YVStoreState.h"
#include "app/synctree/YVSyncJob.h"
#include "app/synctree/YVTreeNodeServices.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

// The rows of one local load: by decomposed relative path (claimed as disk items meet them) and by
// file number (from the same read, for items that moved).
struct YVTreeNodeManger::LoadCache
{
    // updateDBInfoForNode erases an entry once a disk item has taken its row, so one row can serve
    // at most one node. Whatever is left after the scan has no item on disk under its key, and
    // loadUnmatchedCacheItems works from exactly that remainder.
    std::unordered_map<std::string, YVFileInformationDB> byPath;
    // Holds copies that stay when the path entry is claimed, so a row found here may already
    // belong to another node. recordChangesEventDuringLogout therefore checks the row's own path
    // before using it. Rows with a file number of 0 or less are not entered.
    std::unordered_map<std::int64_t, YVFileInformationDB> byFileNumber;
    // One reader of the rows' dates for the whole load; making one per row costs more than the scan.
    YVDateFormatter rowDates{"yyyy.MM.dd HH:mm:ss", YVDateFormatter::kSystemLocale,
                             YVDateFormatter::TimeZone::defaultZone()};
};

// One listed entry: its name, its type from the listing and its attributes when they could be read.
struct YVTreeNodeManger::ScanEntry
{
    // The attributes in property mean something only when hasProperty is true. Otherwise statError
    // holds the errno of the failed read, and type from the listing is the one remaining hint of
    // the entry's kind.
    std::string name;
    unsigned char type = DT_UNKNOWN;
    bool hasProperty = false;
    struct stat property
    {
    };
    int statError = 0;
};

namespace {

constexpr std::int64_t kJobBuildTree = static_cast<std::int64_t>(YVSyncJob::BuildTree);
// Fail codes of the scan.
constexpr YVSyncFailCode kFailDuplicatedName = 4;
constexpr YVSyncFailCode kFailNotRegularItem = 24;
constexpr YVSyncFailCode kFailCannotRead = 44;
constexpr std::uint16_t kBadgeSyncing = 64;

// Ties a folder name directly below the sync root to the sync kind that its whole subtree
// inherits.
struct RootFolder
{
    const char* name;
    YVSyncTarget target;
};
// The order is fixed: the index of a row is also its slot in the roots array, whose four slots are
// passed by position to setRootFolderNodes. Reordering the table without that call would hand
// folders over under the wrong kind.
constexpr std::array<RootFolder, 4> kRootFolders{{
    {"My Drive.localized", YVSyncTarget::Personal},
    {"Shared folder.localized", YVSyncTarget::Share},
    {"Group Folder.localized", YVSyncTarget::Group},
    {"Shared Drive.localized", YVSyncTarget::Public},
}};

// Owns the directory stream, so each return path of listFolder closes it. closedir also closes the
// descriptor given to fdopendir, which is why the descriptor is not closed separately after a
// successful start.
class DirCloser
{
public:
    explicit DirCloser(DIR* dir) : dir_(dir) {}
    ~DirCloser()
    {
        if (dir_)
            ::closedir(dir_);
    }
    DirCloser(const DirCloser&) = delete;
    DirCloser& operator=(const DirCloser&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

std::shared_ptr<YVDBMgr> database()
{
    return YVSyncDataBaseMgr::shareManager().getDBMgr();
}

// Joins seconds and nanoseconds before converting, so the fraction survives as far as the clock's
// own resolution allows. A row's date has whole seconds, which is why the move check compares
// tv_sec instead of this value.
std::optional<YVMergeFile::Date> modificationDate(const struct stat& property)
{
    const auto since =
        std::chrono::seconds(property.st_mtim.tv_sec) + std::chrono::nanoseconds(property.st_mtim.tv_nsec);
    return YVMergeFile::Date(std::chrono::duration_cast<YVMergeFile::Date::duration>(since));
}

bool startsWithDot(const std::string& name)
{
    return !name.empty() && name.front() == '.';
}

// The names the scan never makes into nodes.
bool isFilteredName(const std::string& name)
{
    return YVCommonTool::isIgnoreSyncFile(name) || startsWithDot(name) || YVCommonTool::regexSpecialRule(name);
}

// A link counts as existing even when its target is gone, because lstat looks at the link itself.
// Any failure of the call reads as absent.
bool existsWithoutFollowing(const std::string& path)
{
    struct stat property
    {
    };
    return ::lstat(path.c_str(), &property) == 0;
}

// Counts separators, which serves as a depth for paths that start with a slash: "/My
// Drive.localized" gives 1 and "/My Drive.localized/a/b" gives 3.
std::size_t componentCount(const std::string& path)
{
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

} // namespace

// Lists a folder in the file system's order and reads each entry's attributes without following a
// link. The error is the errno of the listing, 0 on success.
int YVTreeNodeManger::listFolder(const std::string& path, std::vector<ScanEntry>& entries)
{
    // O_DIRECTORY makes the open fail with ENOTDIR when something other than a folder now stands
    // at the path, so the caller gets an ordinary listing error.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // From here a valid stream owns the descriptor. If fdopendir fails, ownership stays with this
    // function and the descriptor must be closed by hand.
    DirCloser dir(::fdopendir(fd));
    if (!dir.get()) {
        // Saved before close, which may overwrite errno and hide the real cause.
        const int error = errno;
        ::close(fd);
        return error;
    }
    // readdir returns null both at the end and on an error, and errno alone tells them apart. It
    // has to be zero before a read, so it is cleared here and again after each stored entry, since
    // fstatat may have set it.
    errno = 0;
    while (const dirent* item = ::readdir(dir.get())) {
        const std::string name = item->d_name;
        if (name == "." || name == "..")
            continue;
        ScanEntry entry;
        entry.name = name;
        entry.type = item->d_type;
        // An entry whose attributes cannot be read is kept with its errno instead of being
        // dropped. If it were dropped, its row would stay unclaimed and look like an item deleted
        // from disk.
        if (::fstatat(::dirfd(dir.get()), item->d_name, &entry.property, AT_SYMLINK_NOFOLLOW) == 0)
            entry.hasProperty = true;
        else
            entry.statError = errno;
        entries.push_back(std::move(entry));
        errno = 0;
    }
    // On a non-zero result the vector may already hold part of the listing. The callers discard it
    // then, because a partial list would make the unlisted items look deleted.
    return errno;
}

// Puts shallower paths first, so "/A/b" comes before "/A/b/c" whatever the input order. Paths of
// equal depth keep their relative order. loadUnmatchedCacheItems depends on this to create a
// parent before its children.
std::vector<std::string> YVTreeNodeManger::sortedByPathComponents(std::vector<std::string> paths)
{
    std::stable_sort(paths.begin(), paths.end(),
                     [](const std::string& a, const std::string& b) { return componentCount(a) < componentCount(b); });
    return paths;
}

// Runs the full load in a fixed order: fill the row cache, make a fresh root node, scan the disk
// while claiming rows, then handle the rows nobody claimed. Swapping the last two would treat
// every item on disk as missing. True means the steps ran through; a stopped engine may have cut
// the scan short.
bool YVTreeNodeManger::loadLocalAllSubItemsOld()
{
    const std::string root = rootPath();
    if (root.empty()) {
        if (const auto engine = delegate())
            engine->buildTreeFailed(1, root, YVError::errorWithDomain("无效的rootpath", 1));
        return false;
    }
    // The cache pointer is the result of this call: it is reset at the start and set as the last
    // step. Null here means the root folder check failed, which has already been reported to the
    // delegate.
    prepareNodeInfoFromDataBase();
    if (!dbMaps_)
        return false;
    setupRootNode();
    recursiveBuildLocalTreeForNode(getRootNode());
    loadUnmatchedCacheItems();
    // Without the cache, later calls of updateDBInfoForNode, recordChangesEventDuringLogout and
    // rowDate take their other branch and ask the database or the common date parser directly.
    dbMaps_.reset();
    return true;
}

// A sync root that cannot be listed, or a root folder that rows need and that is missing or cannot
// be listed, would leave rows without a parent, and the database-only step would delete them all. The
// build fails there instead (code 2) and keeps every row.
bool YVTreeNodeManger::checkRootFolders(const std::vector<YVFileInformationDB>& rows)
{
    const std::string root = rootPath();
    // The four root folder nodes are cleared as well, so nodes of an earlier load do not remain in
    // use after a failed check.
    const auto fail = [&](const std::string& path, int error) {
        YVLogError(YVLogCategoryBuildTreeLocal, "load local file(build folder-tree) failed with errorInfo: {}",
                   YVError::errorWithPOSIXCode(error).description());
        setRootFolderNodes(nullptr, nullptr, nullptr, nullptr);
        if (const auto engine = delegate())
            engine->buildTreeFailed(2, path, YVError::errorWithPOSIXCode(error));
        return false;
    };
    std::vector<ScanEntry> entries;
    if (const int error = listFolder(root, entries))
        return fail(root, error);

    // A root folder is needed when the settings have a row of its kind or a database row lies at
    // or below it. One that is neither configured nor used may be absent without failing the
    // build.
    std::array<bool, kRootFolders.size()> needed{};
    const auto settings = syncSettings();
    for (std::size_t index = 0; index < kRootFolders.size(); ++index) {
        const auto target = static_cast<std::int64_t>(kRootFolders[index].target);
        const std::string prefix = std::string("/") + kRootFolders[index].name;
        if (settings)
            for (const auto& row : settings->rows)
                needed[index] = needed[index] || row.syncInfoType == target;
        for (const auto& row : rows) {
            if (needed[index])
                break;
            const auto& path = row.relativePath();
            // The slash after the prefix keeps a longer sibling name out: "/My Drive.localized/a"
            // counts for "/My Drive.localized", while "/My Drive.localized2/a" does not.
            needed[index] = path == prefix || path.starts_with(prefix + "/");
        }
    }
    for (std::size_t index = 0; index < kRootFolders.size(); ++index) {
        if (!needed[index])
            continue;
        const std::string path = YVPathText::appendingPathComponent(root, kRootFolders[index].name);
        std::vector<ScanEntry> below;
        // The entries are thrown away; what matters is that the listing succeeds from start to
        // end.
        if (const int error = listFolder(path, below))
            return fail(path, error);
    }
    return true;
}

void YVTreeNodeManger::prepareNodeInfoFromDataBase()
{
    // Cleared first so that the early return below leaves null, which the caller reads as failure.
    dbMaps_.reset();
    const auto facade = database();
    auto rows = facade ? facade->getAllFileInformationDB().value_or(std::vector<YVFileInformationDB>())
                       : std::vector<YVFileInformationDB>();
    if (!checkRootFolders(rows))
        return;

    // The waste clean-up: rows outside the configuration of their root kind.
    bool deleted = false;
    const std::string root = rootPath();
    auto& controller = YVCoreSyncController::sharedInstance();
    for (const auto& row : rows) {
        if (controller.isSyncEngineStoped())
            break;
        // The empty path is tested first, so such a row is waste without a comparison. For the
        // others the second argument is true for a file, the same sense in which
        // shouldIgnoreItemAt passes it.
        const bool waste = row.relativePath().empty() ||
                           compareLocalSyncList(root + row.relativePath(), row.isFolder == 0,
                                                static_cast<YVSyncTarget>(row.syncInfoType)) == kSyncListUnrelated;
        // A comparison cut short by a stopped engine also answers "unrelated": only a whole one counts.
        if (!waste || !isSyncEngineRunning(YVLogCategoryBuildTreeDB))
            continue;
        YVLogWarn(YVLogCategoryBuildTreeDB, "cleanWasteDataFromFileInfoDB, path: {}, resourceKey: {}",
                  row.relativePath(), row.resourceKey);
        if (facade)
            facade->deleteItemFromFileInfo(row);
        deleted = true;
    }
    // Read again so that the cache mirrors the table after the deletions; otherwise the removed
    // rows would come back as database-only nodes.
    if (deleted && facade)
        rows = facade->getAllFileInformationDB().value_or(std::vector<YVFileInformationDB>());
    YVLogInfo(YVLogCategoryBuildTreeDB, "DB load files count: {}", rows.size());

    auto cache = std::make_shared<LoadCache>();
    cache->byPath.reserve(rows.size());
    for (auto& row : rows) {
        // The copy must be taken before the row is moved into byPath below. try_emplace keeps the
        // first row with a given file number, whereas the path map keeps the last one for a key.
        if (row.systemFileNumber > 0)
            cache->byFileNumber.try_emplace(row.systemFileNumber, row);
        if (row.relativePath().empty())
            continue;
        // Of several rows with one key the one read last stays.
        auto key = treebuild::decomposedKey(row.relativePath());
        cache->byPath.insert_or_assign(std::move(key), std::move(row));
    }
    dbMaps_ = std::move(cache);
}

// Empties the previous tree and installs a new root before the scan, because productRootNode takes
// getRootNode() as the parent of the root folders. The root is marked present both locally and on
// the server from the start, so it does not depend on a row or a remote listing.
void YVTreeNodeManger::setupRootNode()
{
    if (const auto previous = getRootNode())
        previous->removeAllFoldersAndFiles();
    auto root = std::make_shared<YVMergeRootFolder>();
    const std::string path = rootPath();
    root->setLocalPath(path);
    root->setServerPath(std::string("/"));
    root->setExistPos(YVExistPosition::Local, true);
    root->setExistPos(YVExistPosition::Server, true);
    root->setSyncType(YVSyncTarget::Personal);
    setRootNode(root);
    mapTreeNode(root, path);
}

// Builds the part of the tree below the sync root. Only directories whose names equal a table
// entry byte for byte become nodes; other items at this level are passed over without being
// recorded as failures.
void YVTreeNodeManger::recursiveBuildLocalTreeForNode(const std::shared_ptr<YVMergeRootFolder>& rootNode)
{
    if (!rootNode)
        return;
    const std::string root = rootPath();
    std::vector<ScanEntry> entries;
    if (listFolder(root, entries) != 0)
        return;
    std::array<std::shared_ptr<YVMergeFolder>, kRootFolders.size()> roots;
    for (const auto& entry : entries) {
        if (!isSyncEngineRunning(YVLogCategoryBuildTreeLocal))
            break;
        if (startsWithDot(entry.name))
            continue;
        const std::string path = YVPathText::appendingPathComponent(root, entry.name);
        if (!entry.hasProperty) {
            YVLogError(YVLogCategoryBuildTreeLocal, "get local property failed for path: {}, errorInfo: {}", path,
                       YVError::errorWithPOSIXCode(entry.statError).description());
            continue;
        }
        // The attributes were read without following links, so a link to a directory fails this
        // test and cannot stand in for a root folder.
        if (!S_ISDIR(entry.property.st_mode))
            continue;
        for (std::size_t index = 0; index < kRootFolders.size(); ++index) {
            if (entry.name != kRootFolders[index].name)
                continue;
            const auto target = kRootFolders[index].target;
            auto node = productRootNode(path, target, &entry.property);
            if (!node)
                break;
            if (target == YVSyncTarget::Personal)
                node->setResourceKey("root");
            if (target == YVSyncTarget::Group || target == YVSyncTarget::Public)
                YVFolderIconManager::setIconWithNode(node);
            roots[index] = node;
            mapTreeNode(node, path);
            // Set before the descent, so the nodes found so far are already in place while their
            // subtrees are built. Root folders that have not been reached yet are passed as null.
            setRootFolderNodes(roots[0], roots[1], roots[2], roots[3]);
            buildNextTreeNode(node);
        }
    }
    // Covers a scan that met none of the root folders: the four nodes then become null instead of
    // keeping those of an earlier load.
    setRootFolderNodes(roots[0], roots[1], roots[2], roots[3]);
}

// The new node first inherits Personal from the root node, so the Share filter in
// makeLocalFolderNodeBy does not apply to the shared root folder itself. The real kind is set
// afterwards and must be in place before the descent, since children copy it from their parent.
std::shared_ptr<YVMergeFolder> YVTreeNodeManger::productRootNode(const std::string& path, YVSyncTarget type,
                                                                 const struct stat* property)
{
    if (type == YVSyncTarget::Unknown)
        return nullptr;
    auto node = makeLocalFolderNodeBy(path, getRootNode(), property);
    if (!node)
        return nullptr;
    node->setSyncType(type);
    node->setStoreState(static_cast<std::int64_t>(YVStoreState::Online));
    return node;
}

// Works depth first together with scanEntry: this lists one folder and passes on its entries, and
// scanEntry calls back for each readable subfolder. A stopped engine ends the recursion at the
// next check.
void YVTreeNodeManger::buildNextTreeNode(const std::shared_ptr<YVMergeFolder>& folder)
{
    if (!folder || !isSyncEngineRunning(YVLogCategoryBuildTreeLocal))
        return;
    const auto path = folder->getFullPath(YVExistPosition::Local);
    // A folder that vanished after its parent was listed is left empty and is not marked unknown.
    // Rows below it go on to the database-only step like those of other missing items.
    if (!path || !existsWithoutFollowing(*path))
        return;
    std::vector<ScanEntry> entries;
    if (const int error = listFolder(*path, entries)) {
        const auto failure = YVError::errorWithPOSIXCode(error);
        YVLogError(YVLogCategoryBuildTreeLocal, "load local file(build folder-tree) failed with errorInfo: {}",
                   failure.description());
        // What is below is unknown, not gone: its rows are kept and nothing there is decided.
        folder->setIsSideUnknown(true);
        YVSyncDataBaseMgr::addFailDetail(folder, kJobBuildTree, kFailCannotRead);
        if (const auto engine = delegate())
            engine->buildTreeFailed(2, *path, failure);
        return;
    }
    // Two spellings (NFC and NFD) of one name meet under one key: the first listed keeps the node.
    std::unordered_set<std::string> seenFolders;
    // Files and folders have separate sets, so a file and a folder whose names give the same key
    // do not count as duplicates of each other.
    std::unordered_set<std::string> seenFiles;
    for (const auto& entry : entries) {
        if (!isSyncEngineRunning(YVLogCategoryBuildTreeLocal))
            break;
        if (isFilteredName(entry.name))
            continue;
        // An entry with neither attributes nor a listed directory type counts as a file for this
        // duplicate check; scanEntry works out the kind again and may take it from the row.
        const bool isFolder = entry.hasProperty ? S_ISDIR(entry.property.st_mode) : entry.type == DT_DIR;
        auto& seen = isFolder ? seenFolders : seenFiles;
        if (!seen.insert(YVMergeFolder::nameKey(entry.name)).second) {
            const std::string full = YVPathText::appendingPathComponent(*path, entry.name);
            YVLogError(YVLogCategoryBuildTreeLocal, "Duplicated File Exist: {}", full);
            // Recorded by path because no node is made for the second spelling.
            YVSyncDataBaseMgr::addFailedPath(full, kJobBuildTree, kFailDuplicatedName);
            continue;
        }
        scanEntry(folder, *path, entry, false, nullptr);
    }
}

// Turns one listed entry into a node and joins it to its row, for both kinds of load. With resync
// true the row comes from cacheItems, which must then not be null; otherwise it comes from the
// cache, cacheItems is unused and may be null.
void YVTreeNodeManger::scanEntry(const std::shared_ptr<YVMergeFolder>& folder, const std::string& folderPath,
                                 const ScanEntry& entry, bool resync,
                                 const std::vector<YVFileInformationDB>* cacheItems)
{
    const std::string full = YVPathText::appendingPathComponent(folderPath, entry.name);
    const std::string root = rootPath();
    // Gives the path in the form the rows use: with root "/home/u/Sync", the item "/home/u/Sync/My
    // Drive.localized/a" becomes "/My Drive.localized/a". The min keeps substr from throwing
    // should the path be shorter than the root.
    const std::string relative = full.substr(std::min(root.size(), full.size()));
    const struct stat* property = entry.hasProperty ? &entry.property : nullptr;
    bool isFolder = false;
    if (property) {
        // Links are never followed and only files and folders are synchronised.
        if (!S_ISDIR(property->st_mode) && !S_ISREG(property->st_mode)) {
            YVLogError(YVLogCategoryBuildTreeLocal, "not a file or folder, passed over: {}", full);
            YVSyncDataBaseMgr::addFailedPath(full, kJobBuildTree, kFailNotRegularItem);
            return;
        }
        isFolder = S_ISDIR(property->st_mode);
    } else {
        YVLogError(YVLogCategoryBuildTreeLocal, "get local property failed for path:{}, errorInfo:{}", full,
                   YVError::errorWithPOSIXCode(entry.statError).description());
        if (entry.type == DT_DIR) {
            isFolder = true;
        } else if (entry.type != DT_REG) {
            // Without attributes a link or special item is known by its listed type alone.
            if (entry.type != DT_UNKNOWN) {
                YVSyncDataBaseMgr::addFailedPath(full, kJobBuildTree, kFailNotRegularItem);
                return;
            }
            // An unknown type takes the kind of its row; without one nothing is known of it.
            if (!dbMaps_)
                return;
            // Looks without claiming. The row stays in the map for updateDBInfoForNode, which runs
            // once the node exists.
            const auto found = dbMaps_->byPath.find(treebuild::decomposedKey(relative));
            if (found == dbMaps_->byPath.end())
                return;
            isFolder = found->second.isFolder != 0;
        }
    }
    // Tested before a node is made, because the makers add new nodes to the parent at once and an
    // ignored item must not appear in the tree.
    if (shouldIgnoreItemAt(full, *folder, isFolder))
        return;

    std::shared_ptr<YVMergeBase> node;
    std::shared_ptr<YVMergeFolder> subFolder;
    if (isFolder) {
        subFolder = makeLocalFolderNodeBy(full, folder, property);
        node = subFolder;
    } else {
        node = makeLocalFileNodeBy(full, folder, property);
    }
    if (!node)
        return;
    // Marks an item that is listed but unreadable. Its size, date and number are placeholders at
    // this point, and rows below such a folder inherit the mark later instead of being taken for
    // deletions.
    if (!property)
        node->setIsSideUnknown(true);
    if (resync) {
        // The re-sync branch joins by the given rows alone; it neither looks for moves by file
        // number nor maps the node here.
        updateNode(node, *cacheItems, relative);
        node->setExistPos(YVExistPosition::Server, false);
        if (subFolder && property) {
            const auto facade = database();
            // The rows passed down are fetched anew for this folder, so the list always belongs to
            // the level being scanned. The local vector outlives the recursive call that refers to
            // it.
            const auto rows = facade ? facade->getItemsWithParentPathFromFileInformationDB(relative).value_or(
                                           std::vector<YVFileInformationDB>())
                                     : std::vector<YVFileInformationDB>();
            loadTreeLocalAllSubItemsUnderNode(subFolder, rows);
        }
        YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(full, kBadgeSyncing, false, false);
        return;
    }
    // The row at the same path is tried first. Only a miss on a readable item leads to the search
    // by file number, so an item that stayed in place is not reported as moved.
    if (!updateDBInfoForNode(node, relative) && property)
        recordChangesEventDuringLogout(node, full, *property);
    // Mapped before the descent, so the node is registered before any of its children. An
    // unreadable item is mapped too, but the return below keeps its contents from being scanned.
    mapTreeNode(node, full);
    if (!property) {
        YVSyncDataBaseMgr::addFailDetail(node, kJobBuildTree, kFailCannotRead);
        return;
    }
    if (subFolder)
        buildNextTreeNode(subFolder);
}

// An item that fails the first-layer test is accepted without consulting the sync list. Rejecting
// a folder also leaves out all that is below it, because scanEntry returns before it would
// descend.
bool YVTreeNodeManger::shouldIgnoreItemAt(const std::string& path, const YVMergeFolder& parent, bool isFolder)
{
    const auto target = parent.syncType();
    if (!YVCommonTool::isUnderRootFolderFirstLayer(path, rootPath(), target))
        return false;
    return compareLocalSyncList(path, !isFolder, target) == kSyncListUnrelated;
}

namespace {

// Local passes from a parent to its children, and any other state gives Cache. The value is a
// default: updateNodeInfo replaces it when the item has a row.
std::int64_t childStoreState(const YVMergeFolder& parent)
{
    const auto local = static_cast<std::int64_t>(YVStoreState::Local);
    return parent.storeState() == local ? local : static_cast<std::int64_t>(YVStoreState::Cache);
}

std::shared_ptr<const YVFileSharedProperty> sharePropertyAt(const std::string& path)
{
    auto value = YVSharePropertyHelper::getShareProperty(path);
    return value ? std::make_shared<const YVFileSharedProperty>(std::move(*value)) : nullptr;
}

} // namespace

// Reuses the node already held under this name, so a re-sync refreshes it in place instead of
// adding a second one. Sync kind and the restricted flag are set on a new node only.
std::shared_ptr<YVMergeFile> YVTreeNodeManger::makeLocalFileNodeBy(const std::string& path,
                                                                   const std::shared_ptr<YVMergeFolder>& parent,
                                                                   const struct stat* property)
{
    if (!parent)
        return nullptr;
    const std::string name = YVPathText::lastPathComponent(path);
    // 0 stands for an unreadable number. updateNodeInfo then takes the row's number, and
    // recordChangesEventDuringLogout refuses to search with it.
    const std::int64_t fileNumber = property ? static_cast<std::int64_t>(property->st_ino) : 0;
    const std::int64_t size = property ? static_cast<std::int64_t>(property->st_size) : 0;
    const auto date = property ? modificationDate(*property) : std::nullopt;
    auto node = parent->getFileByNameHash(name);
    if (node) {
        node->setFileNO(fileNumber);
        node->setName(name);
        node->setFileInfo(name, size, date, static_cast<std::int64_t>(YVExistPosition::Local));
    } else {
        node = std::make_shared<YVMergeFile>();
        node->setFileNO(fileNumber);
        node->setSyncType(parent->syncType());
        node->setFileInfo(name, size, date, static_cast<std::int64_t>(YVExistPosition::Local));
        node->setIsRestirctedFile(YVCommonTool::isFileForbidByServer(name));
        parent->addSubItem(node);
    }
    node->setStoreState(childStoreState(*parent));
    if (property)
        node->setSharePropery(sharePropertyAt(path));
    return node;
}

std::shared_ptr<YVMergeFolder> YVTreeNodeManger::makeLocalFolderNodeBy(const std::string& path,
                                                                       const std::shared_ptr<YVMergeFolder>& parent,
                                                                       const struct stat* property)
{
    if (!parent)
        return nullptr;
    // Applies at each depth below the shared root folder, since the kind is inherited. The null
    // result makes scanEntry drop the folder together with its contents.
    if (parent->syncType() == YVSyncTarget::Share &&
        compareLocalSyncList(path, false, YVSyncTarget::Share) == kSyncListUnrelated)
        return nullptr;
    const std::string name = YVPathText::lastPathComponent(path);
    const std::int64_t fileNumber = property ? static_cast<std::int64_t>(property->st_ino) : 0;
    auto node = parent->getSubFolderByNameHash(name);
    if (node) {
        YVLogInfo(YVLogCategoryBuildTreeLocal, "makeLocalFolderNodeBy already exist:{}", path);
        node->setExistPos(YVExistPosition::Local, true);
        node->setFileNO(fileNumber);
    } else {
        node = std::make_shared<YVMergeFolder>();
        node->setFolderInfo(name, static_cast<std::int64_t>(YVExistPosition::Local));
        node->setFileNO(fileNumber);
        node->setSyncType(parent->syncType());
        parent->addSubItem(node);
    }
    // Skipped for an unreadable folder, so a reused node keeps the share data and extension it
    // had.
    if (property) {
        auto shareProperty = sharePropertyAt(path);
        if (node->syncType() == YVSyncTarget::Personal)
            node->setIsMySharedRootFolder(shareProperty && shareProperty->memberShare() &&
                                          shareProperty->memberShare()->isRoot());
        node->setSharePropery(std::move(shareProperty));
        auto extension = YVSharePropertyHelper::getGroupExtension(path);
        node->setExtension(extension ? std::make_shared<const YVMergeExtension>(std::move(*extension)) : nullptr);
    }
    node->setStoreState(childStoreState(*parent));
    return node;
}

bool YVTreeNodeManger::updateDBInfoForNode(const std::shared_ptr<YVMergeBase>& node, const std::string& relationPath)
{
    if (dbMaps_) {
        // Every row was read into the cache at the start of the load: a miss means no row.
        const auto found = dbMaps_->byPath.find(treebuild::decomposedKey(relationPath));
        if (found == dbMaps_->byPath.end())
            return false;
        // The row is moved out before the erase destroys the map element, and the local copy then
        // lives through updateNodeInfo. Its copy under the file number stays in place.
        const YVFileInformationDB row = std::move(found->second);
        dbMaps_->byPath.erase(found);
        return updateNodeInfo(node, &row);
    }
    const auto facade = database();
    const auto row = facade ? facade->queryItemRelativePathFromFileInformationDB(relationPath) : std::nullopt;
    if (row)
        YVLogError(YVLogCategoryBuildTreeLocal, "dbCache data error, the path is: {}", relationPath);
    return updateNodeInfo(node, row ? &*row : nullptr);
}

// Searches the given rows in order and takes the first with the node's sync kind and the same
// path, ignoring letter case: "/My Drive.localized/Doc" matches "/my drive.localized/doc". A stop
// during the search counts as no row.
bool YVTreeNodeManger::updateNode(const std::shared_ptr<YVMergeBase>& node,
                                  const std::vector<YVFileInformationDB>& cacheItems, const std::string& relatePath)
{
    const auto target = static_cast<std::int64_t>(node->syncType());
    for (const auto& row : cacheItems) {
        if (!isSyncEngineRunning(YVLogCategoryBuildTreeLocal))
            return updateNodeInfo(node, nullptr);
        if (row.syncInfoType == target && YVUnicodeText::equalIgnoringCase(row.relativePath(), relatePath))
            return updateNodeInfo(node, &row);
    }
    return updateNodeInfo(node, nullptr);
}

// During a load the cache's single formatter does the parsing; an empty date, or a call outside a
// load, goes to the common parser.
std::optional<std::chrono::system_clock::time_point> YVTreeNodeManger::rowDate(const std::string& fileTime) const
{
    if (!dbMaps_ || fileTime.empty())
        return YVCommonTool::stringToDate(fileTime);
    return dbMaps_->rowDates.dateFromString(fileTime);
}

// Copies a row into a node that came from disk. False means there was no row, which is the signal
// for scanEntry to look for a move.
bool YVTreeNodeManger::updateNodeInfo(const std::shared_ptr<YVMergeBase>& node, const YVFileInformationDB* dbItem)
{
    if (!node || !dbItem)
        return false;
    node->setExistPos(YVExistPosition::DB, true);
    node->setResourceKey(dbItem->resourceKey);
    if (const auto file = std::dynamic_pointer_cast<YVMergeFile>(node)) {
        // Size and date are passed under the DB position, whereas makeLocalFileNodeBy passed the
        // disk's values under Local. Keep the positions apart when changing either call.
        file->setFileInfo(file->name(), dbItem->fileSize, rowDate(dbItem->fileTime),
                          static_cast<std::int64_t>(YVExistPosition::DB));
        file->setIsLocked(dbItem->isLocked != 0);
        file->setVirusType(dbItem->virusType);
        file->setUploadCount(dbItem->uploadCount);
        if (dbItem->uploadCount > 0)
            file->setPriority(3);
    }
    // The number read from disk wins, since the row's may be out of date; the row fills in only
    // when the disk gave none.
    if (node->fileNO() < 1)
        node->setFileNO(dbItem->systemFileNumber);
    node->setStoreState(dbItem->storeState);
    return true;
}

// A disk item without a row at its path takes the row of its file number only when that row can be the
// same item: the same kind, for a file the same size and second (a rename keeps both), and nothing at
// the row's own path (a hard link keeps its own identity). ext4 hands a freed inode out again at once,
// so the number alone would mistake a new item for a move.
void YVTreeNodeManger::recordChangesEventDuringLogout(const std::shared_ptr<YVMergeBase>& node,
                                                      const std::string& fullPath, const struct stat& property)
{
    const std::int64_t fileNumber = node->fileNO();
    if (fileNumber < 1)
        return;
    std::optional<YVFileInformationDB> row;
    if (dbMaps_) {
        if (const auto found = dbMaps_->byFileNumber.find(fileNumber); found != dbMaps_->byFileNumber.end())
            row = found->second;
    } else if (const auto facade = database()) {
        row = facade->getFileInformationDBWithFileNumber(fileNumber);
    }
    if (!row)
        return;
    // For a folder the kind and the free old path are the whole test: its size and date are not
    // compared.
    if ((row->isFolder != 0) != node->isDir())
        return;
    if (!node->isDir()) {
        const auto date = rowDate(row->fileTime);
        // Both sides are reduced to whole seconds, as the row's format stores no fraction: a file
        // changed at second 100 plus 0.7 matches a row dated second 100. A row whose date cannot
        // be parsed yields -1.
        const auto rowSeconds =
            date ? std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count() : -1;
        if (row->fileSize != static_cast<std::int64_t>(property.st_size) || rowSeconds != property.st_mtim.tv_sec)
            return;
    }
    const std::string root = rootPath();
    const std::string rowPath = root + row->relativePath();
    // Both the stored spelling and the precomposed one are tried, because the old item may still
    // be on disk under either form and then this is not a move.
    if (existsWithoutFollowing(rowPath) ||
        existsWithoutFollowing(root + YVUnicodeText::precomposed(row->relativePath())))
        return;
    // The node takes over just the resource key and is not marked as present in the database.
    // During a full load the row stays in byPath, so loadUnmatchedCacheItems later adds an event
    // for the old path under the same file number.
    node->setResourceKey(row->resourceKey);
    eventsMgr().addMapEvent(YVEventClass::eventWithFileNO(std::to_string(fileNumber), node, fullPath));
}

namespace {

// The node that stands under the key's parent path: walked from the root by precomposed names, a folder
// before a file of the same name.
std::shared_ptr<YVMergeBase> parentNodeForKey(const std::shared_ptr<YVMergeRootFolder>& root, const std::string& key)
{
    if (!root)
        return nullptr;
    // For "/My Drive.localized/a/b.txt" the leading "/" and the last name are dropped, leaving "My
    // Drive.localized" and "a" to walk. A key with a single name leaves nothing to walk and yields
    // the root itself.
    auto components = YVPathText::pathComponents(key);
    if (!components.empty() && components.front() == "/")
        components.erase(components.begin());
    if (!components.empty() && components.back() == "/")
        components.pop_back();
    if (components.empty())
        return nullptr;
    components.pop_back();
    std::shared_ptr<YVMergeFolder> folder = root;
    for (std::size_t index = 0; index < components.size(); ++index) {
        auto next = folder->getSubFolderByNameHash(components[index]);
        if (!next) {
            // A file is returned only for the last step, which lets the caller tell a parent
            // folder that became a file from one that is missing. A gap higher up gives null.
            if (index + 1 == components.size())
                return folder->getFileByNameHash(components[index]);
            return nullptr;
        }
        folder = std::move(next);
    }
    return folder;
}

} // namespace

// Gives each unclaimed row a node below its parent, or deletes the row when it has no usable
// parent or merely repeats an existing node. The map is empty afterwards on each path that had a
// cache.
void YVTreeNodeManger::loadUnmatchedCacheItems()
{
    if (!dbMaps_)
        return;
    // After a stop the scan may be incomplete, so an unclaimed row proves nothing about the disk.
    // The rows are dropped from memory and left untouched in the database.
    if (!isSyncEngineRunning(YVLogCategoryBuildTreeDB)) {
        dbMaps_->byPath.clear();
        return;
    }
    std::vector<std::string> keys;
    keys.reserve(dbMaps_->byPath.size());
    for (const auto& [key, row] : dbMaps_->byPath)
        keys.push_back(key);
    // The map has no order, so the keys are sorted by depth. The node made for "/My
    // Drive.localized/a" must exist before "/My Drive.localized/a/b" looks for its parent, or that
    // row would be deleted as invalid.
    keys = sortedByPathComponents(std::move(keys));
    const auto facade = database();
    const std::string root = rootPath();
    const auto rootNode = getRootNode();
    for (const auto& key : keys) {
        if (!isSyncEngineRunning(YVLogCategoryBuildTreeDB))
            break;
        const YVFileInformationDB& row = dbMaps_->byPath.at(key);
        const std::string full = root + key;
        const auto parent = parentNodeForKey(rootNode, key);
        // Reached when some folder on the way has neither a disk item nor a node made from a row,
        // so there is nowhere to hang the item.
        if (!parent) {
            if (facade)
                facade->deleteItemFromFileInfo(row);
            YVLogError(YVLogCategoryBuildTreeDB, "remove invalid db data:{}", row.description());
            continue;
        }
        const auto parentFolder = std::dynamic_pointer_cast<YVMergeFolder>(parent);
        if (!parentFolder) {
            if (facade)
                facade->deleteItemFromFileInfo(row);
            YVLogError(YVLogCategoryBuildTreeDB, "folder become file, filePath: {}, dbItem: {}",
                       YVPathText::deletingLastPathComponent(full), row.description());
            continue;
        }
        // Below a folder whose contents could not be read the rows stand for unknown items: kept as
        // they are, never taken for deletions.
        const bool unknown = parentFolder->isSideUnknown();
        std::shared_ptr<YVMergeBase> node;
        if (row.isFolder != 0) {
            // The folder is already there under this name although the row's key was not claimed.
            // The existing node takes the resource key and the row is deleted, which avoids two
            // siblings of one name.
            if (const auto existing = parentFolder->getSubFolderByNameHash(row.fileName()); existing && !unknown) {
                existing->setResourceKey(row.resourceKey);
                if (facade)
                    facade->deleteItemFromFileInfo(row);
                YVLogError(YVLogCategoryBuildTreeDB, "have same data in databasefile name:{}", row.fileName());
                continue;
            }
            auto folder = std::make_shared<YVMergeFolder>();
            folder->setFolderInfo(row.fileName(), static_cast<std::int64_t>(YVExistPosition::DB));
            folder->setSyncType(static_cast<YVSyncTarget>(row.syncInfoType));
            node = folder;
        } else {
            if (const auto existing = parentFolder->getFileByNameHash(row.fileName()); existing && !unknown) {
                existing->setResourceKey(row.resourceKey);
                if (facade)
                    facade->deleteItemFromFileInfo(row);
                YVLogError(YVLogCategoryBuildTreeDB, "have same data in database，file name:{}", row.fileName());
                continue;
            }
            auto file = std::make_shared<YVMergeFile>();
            file->setFileInfo(row.fileName(), row.fileSize, rowDate(row.fileTime),
                              static_cast<std::int64_t>(YVExistPosition::DB));
            file->setIsLocked(row.isLocked != 0);
            file->setSyncType(parentFolder->syncType());
            file->setIsRestirctedFile(YVCommonTool::isFileForbidByServer(row.fileName()));
            node = file;
        }
        node->setResourceKey(row.resourceKey);
        node->setStoreState(row.storeState);
        node->setFileNO(row.systemFileNumber);
        // The mark passes from parent to child. As shallower rows come first, one unreadable
        // folder marks its whole subtree of rows level by level, and none of them produces an
        // event.
        node->setIsSideUnknown(unknown);
        // Added at once because deeper rows later in this loop find their parent by walking the
        // tree.
        parentFolder->addSubItem(node);
        mapTreeNode(node, full);
        if (!unknown)
            eventsMgr().addMapEvent(
                YVEventClass::eventWithFileNO(std::to_string(row.systemFileNumber), node, full, row.resourceKey));
    }
    dbMaps_->byPath.clear();
}

// The re-sync counterpart of buildNextTreeNode: it lists one folder and sends its entries through
// scanEntry with resync set. Nodes already in the tree are refreshed by the makers, and cacheItems
// should hold the rows for this folder's own entries.
void YVTreeNodeManger::loadTreeLocalAllSubItemsUnderNode(const std::shared_ptr<YVMergeFolder>& folder,
                                                         const std::vector<YVFileInformationDB>& cacheItems)
{
    if (!folder || !isSyncEngineRunning(YVLogCategoryBuildTreeLocal))
        return;
    const auto path = folder->getFullPath(YVExistPosition::Local);
    if (!path || !existsWithoutFollowing(*path))
        return;
    std::vector<ScanEntry> entries;
    if (const int error = listFolder(*path, entries)) {
        const auto failure = YVError::errorWithPOSIXCode(error);
        YVLogError(YVLogCategoryBuildTreeLocal, "load local file(build folder-tree) failed with errorInfo:{}",
                   failure.description());
        // The folder keeps the children it already had, and the mark says that their state on disk
        // is not known.
        folder->setIsSideUnknown(true);
        YVSyncDataBaseMgr::addFailDetail(folder, kJobBuildTree, kFailCannotRead);
        if (const auto engine = delegate())
            engine->buildTreeFailed(2, *path, failure);
        return;
    }
    for (const auto& entry : entries) {
        if (!isSyncEngineRunning(YVLogCategoryBuildTreeLocal))
            break;
        if (isFilteredName(entry.name))
            continue;
        scanEntry(folder, *path, entry, true, &cacheItems);
    }
}
