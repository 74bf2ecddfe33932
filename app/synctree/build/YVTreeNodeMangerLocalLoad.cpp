// The local load of the tree manager: the database cache with its clean-up, the scan of the sync root
// and its folders, the joins of nodes to their rows, the database-only rows and the re-sync load.
//
// The scan never follows a symbolic link: each folder is opened relative to its parent's listing and
// every entry is read with fstatat(AT_SYMLINK_NOFOLLOW). Names stay the bytes on disk; the precomposed
// and decomposed forms are used only for keys and comparisons.

#include "app/synctree/YVTreeNodeManger.h"
#include "app/synctree/build/YVTreeNodeMangerServerLoad.h"
#include "app/synctree/build/YVTreeNodeMangerSettings.h"

#include "app/database/YVDBMgr.h"
#include "app/database/YVFileInformationDB.h"
#include "app/database/YVLocalSyncInfo.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVCoreSyncController.h"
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
#include "app/synctree/build/YVLoadRowIndex.h"
#include "app/synctree/build/YVLoadRows.h"
#include "app/synctree/build/YVLocalFolderLister.h"
#include "app/synctree/build/YVLocalScanMemo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <functional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The rows' dates, "yyyy.MM.dd HH:mm:ss" in the local zone. The formatter is slow, and the rows of one
// tree share few hours: an hour of the local zone that holds no change of offset is read once, and
// its minutes and seconds are added.
class RowDates
{
public:
    std::optional<std::chrono::system_clock::time_point> dateFromString(std::string_view text)
    {
        int minute = 0;
        int second = 0;
        if (!splitHour(text, minute, second))
            return formatter_.dateFromString(text);
        const auto hour = hourStart(text.substr(0, 13));
        if (!hour)
            return formatter_.dateFromString(text);
        return *hour + std::chrono::minutes(minute) + std::chrono::seconds(second);
    }

private:
    static bool splitHour(std::string_view text, int& minute, int& second)
    {
        const auto fields = text.size() == 19 ? YVCommonTool::rowDateFields(text) : std::nullopt;
        if (!fields)
            return false;
        minute = fields->minute;
        second = fields->second;
        return minute < 60 && second < 60;
    }
    // The start of the hour when the whole hour has one offset; nothing otherwise.
    std::optional<std::chrono::system_clock::time_point> hourStart(std::string_view text)
    {
        const std::string hour(text);
        const auto found = hours_.find(hour);
        if (found != hours_.end())
            return found->second;
        const auto start = formatter_.dateFromString(hour + ":00:00");
        const auto end = formatter_.dateFromString(hour + ":59:59");
        std::optional<std::chrono::system_clock::time_point> answer;
        if (start && end && *end - *start == std::chrono::seconds(3599))
            answer = start;
        hours_.emplace(hour, answer);
        return answer;
    }

    YVDateFormatter formatter_{"yyyy.MM.dd HH:mm:ss", YVDateFormatter::kSystemLocale,
                               YVDateFormatter::TimeZone::defaultZone()};
    std::unordered_map<std::string, std::optional<std::chrono::system_clock::time_point>> hours_;
};

// Workers of the scan's folder listings: the disk reads of a first sync are most of its time.
unsigned listingWorkers()
{
    return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
}

} // namespace

// The rows of one local load, read once: unclaimed rows by decomposed relative path (claimed as disk
// items meet them) and all rows by file number (for items that moved), both as places in the list.
// A path stored decomposed, as rows store it, is its own key; only other spellings keep a key of their
// own. The file numbers are mapped on the first item that has no row at its path: a restart that
// finds every item where it was never needs them.
struct YVTreeNodeManger::LoadCache
{
    YVLoadRows rows;
    std::deque<std::string> ownKeys;
    YVLoadRowIndex byPath;
    std::optional<std::unordered_map<std::int64_t, std::size_t>> byFileNumber;
    std::string root;
    RowDates rowDates;
    std::unique_ptr<YVLocalFolderLister> lister;
    // What the last scan learnt of the items' records, and what this one learns for the next.
    std::string memoFile;
    YVLocalScanMemo lastMemo;
    YVLocalFolderLister::Memo memo;
    std::vector<YVLocalScanMemo::Record> seen;

    // The unclaimed row at a path relative to the root; none without one.
    std::optional<YVLoadRowIndex::Slot> findRow(const std::string& relative) const
    {
        return treebuild::isAscii(relative) ? byPath.find(relative) : byPath.find(treebuild::decomposedKey(relative));
    }

    const YVLoadRows::Row& rowAt(YVLoadRowIndex::Slot slot) const { return rows[byPath.rowAt(slot)]; }

    // Takes the row out of the unclaimed ones: it belongs to an item now.
    const YVLoadRows::Row& claim(YVLoadRowIndex::Slot slot)
    {
        byPath.claim(slot);
        return rowAt(slot);
    }

    // The row of the file number; of several the first read.
    const YVLoadRows::Row* rowOfFileNumber(std::int64_t fileNumber)
    {
        if (!byFileNumber) {
            byFileNumber.emplace();
            byFileNumber->reserve(rows.size());
            for (std::size_t index = 0; index < rows.size(); ++index)
                if (rows[index].systemFileNumber > 0)
                    byFileNumber->try_emplace(rows[index].systemFileNumber, index);
        }
        const auto found = byFileNumber->find(fileNumber);
        return found == byFileNumber->end() ? nullptr : &rows[found->second];
    }

    void remember(const YVLocalListing& listing)
    {
        for (const auto& entry : listing.entries)
            if (entry.memoable)
                seen.push_back({static_cast<std::uint64_t>(entry.property.st_dev),
                                static_cast<std::uint64_t>(entry.property.st_ino),
                                YVLocalScanMemo::changeTimeOf(entry.property), entry.recordFlags});
    }
};

// What a node takes from its row: the database's record, or the load's compact row.
struct YVTreeNodeManger::LoadRow
{
    explicit LoadRow(const YVFileInformationDB& record)
        : resourceKey(record.resourceKey), fileTime(record.fileTime), fileSize(record.fileSize),
          revision(record.revision), isLocked(record.isLocked), virusType(record.virusType),
          uploadCount(record.uploadCount), systemFileNumber(record.systemFileNumber), storeState(record.storeState)
    {
    }
    explicit LoadRow(const YVLoadRows::Row& row)
        : resourceKey(row.resourceKey()), fileTime(row.fileTime()), fileSize(row.fileSize), revision(row.revision),
          isLocked(row.isLocked), virusType(row.virusType), uploadCount(row.uploadCount),
          systemFileNumber(row.systemFileNumber), storeState(row.storeState)
    {
    }

    std::string_view resourceKey;
    std::string_view fileTime;
    std::int64_t fileSize;
    std::int64_t revision;
    std::int64_t isLocked;
    std::int64_t virusType;
    std::int64_t uploadCount;
    std::int64_t systemFileNumber;
    std::int64_t storeState;
};

namespace {

constexpr std::int64_t kJobBuildTree = static_cast<std::int64_t>(YVSyncJob::BuildTree);
// Fail codes of the scan.
constexpr YVSyncFailCode kFailDuplicatedName = 4;
constexpr YVSyncFailCode kFailNotRegularItem = 24;
constexpr YVSyncFailCode kFailCannotRead = 44;
constexpr std::uint16_t kBadgeSyncing = 64;

// For each entry, whether it is a second spelling (composed against decomposed) of a name another entry of
// the listing holds: both cannot stand on the server. Of two spellings the one the last sync knew keeps the
// node, else the first listed. A folder and a file never meet under one key.
std::vector<bool> spellingTwins(const std::vector<YVLocalEntry>& entries,
                                const std::function<bool(const YVLocalEntry&)>& lastSynced)
{
    std::vector<bool> twins(entries.size(), false);
    std::unordered_map<std::string, std::size_t> keepers;
    for (std::size_t at = 0; at < entries.size(); ++at) {
        const auto& entry = entries[at];
        if (entry.passedOver)
            continue;
        const bool isFolder = entry.hasProperty ? S_ISDIR(entry.property.st_mode) : entry.type == DT_DIR;
        const auto [kept, first] = keepers.try_emplace((isFolder ? "d" : "f") + YVMergeFolder::nameKey(entry.name), at);
        if (first)
            continue;
        if (lastSynced(entry) && !lastSynced(entries[kept->second])) {
            twins[kept->second] = true;
            kept->second = at;
        } else {
            twins[at] = true;
        }
    }
    return twins;
}

struct RootFolder
{
    const char* name;
    YVSyncTarget target;
};
constexpr std::array<RootFolder, 4> kRootFolders{{
    {"My Drive.localized", YVSyncTarget::Personal},
    {"Shared folder.localized", YVSyncTarget::Share},
    {"Group Folder.localized", YVSyncTarget::Group},
    {"Shared Drive.localized", YVSyncTarget::Public},
}};

std::shared_ptr<YVDBMgr> localLoadDatabase()
{
    return YVSyncDataBaseMgr::shareManager().getDBMgr();
}

// Every file record, read one by one into the compact list.
YVLoadRows readLoadRows(const std::shared_ptr<YVDBMgr>& facade)
{
    YVLoadRows rows;
    if (!facade)
        return rows;
    rows.reserve(facade->getFileInformationRoom());
    facade->forEachFileInformationDB([&rows](const YVFileInformationDB& record) { rows.add(record); });
    return rows;
}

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

// The scan's memo lives beside the database, for the database's user; none without an open database.
std::string scanMemoFile()
{
    const auto database = localLoadDatabase();
    const std::string path = database ? database->databasePath() : std::string();
    return path.empty() ? path : path + ".localscan";
}

std::int64_t nanosecondsSince1970()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool existsWithoutFollowing(const std::string& path)
{
    struct stat property
    {
    };
    return ::lstat(path.c_str(), &property) == 0;
}

// Whether the regular file at the path carries the resource key this program stored for the row's item.
bool carriesKeyOf(const YVFileInformationDB& row, const std::string& path, const struct stat& property)
{
    if (row.resourceKey.empty() || !S_ISREG(property.st_mode))
        return false;
    return YVSharePropertyHelper::getResourcekeyByPath(path) == row.resourceKey;
}

std::size_t componentCount(const std::string& path)
{
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

// Whether a folder can be listed: the errno of opening it and reading its first entry, 0 when it can.
int listingError(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    errno = 0;
    const int error = ::readdir(dir) ? 0 : errno;
    ::closedir(dir);
    return error;
}

// Of the waste clean-up: whether the configuration holds every file right inside a folder, asked once per
// folder and kind rather than once per file row (the rows of a folder's files come together).
class FoldersHoldingFiles
{
public:
    // True when the file at the full path is held for that reason; false says only "compare it alone".
    bool holdsFileAt(std::string_view path, YVSyncTarget target)
    {
        const auto slash = path.rfind('/');
        // Only the plain form "<folder>/<name>", the one a file's single-file form is built from.
        if (slash == std::string_view::npos || slash == 0 || slash + 1 == path.size() || path[slash - 1] == '/')
            return false;
        const std::string_view folder = path.substr(0, slash);
        if (!known_ || folder != folder_ || target != target_) {
            folder_.assign(folder);
            target_ = target;
            holds_ = YVTreeNodeManger::localSyncListHoldsFilesOf(folder_, target);
            known_ = true;
        }
        return holds_;
    }

private:
    std::string folder_;
    YVSyncTarget target_{};
    bool holds_ = false;
    bool known_ = false;
};

} // namespace

std::vector<std::string> YVTreeNodeManger::sortedByPathComponents(std::vector<std::string> paths)
{
    std::stable_sort(paths.begin(), paths.end(),
                     [](const std::string& a, const std::string& b) { return componentCount(a) < componentCount(b); });
    return paths;
}

bool YVTreeNodeManger::loadLocalAllSubItemsOld()
{
    const std::string root = rootPath();
    if (root.empty()) {
        if (const auto engine = delegate())
            engine->buildTreeFailed(1, root, YVError::errorWithDomain("无效的rootpath", 1));
        return false;
    }
    loadTimes_ = {};
    auto start = Clock::now();
    prepareNodeInfoFromDataBase();
    if (!dbMaps_)
        return false;
    loadTimes_.rows = millisecondsSince(start);
    loadTimes_.rowCount = dbMaps_->rows.size();
    dbMaps_->root = root;
    openScanMemo(*dbMaps_);
    dbMaps_->lister = std::make_unique<YVLocalFolderLister>(listingWorkers(), dbMaps_->memo);
    start = Clock::now();
    setupRootNode();
    recursiveBuildLocalTreeForNode(getRootNode());
    dbMaps_->lister.reset();
    // A scan cut short saw only part of the items: the memo it would write is still right, only smaller.
    if (!dbMaps_->memoFile.empty() && !dbMaps_->lastMemo.save(dbMaps_->memoFile, std::move(dbMaps_->seen)))
        YVLogWarn(YVLogCategoryBuildTreeLocal, "local scan memo not written: {}", dbMaps_->memoFile);
    loadTimes_.scan = millisecondsSince(start);
    loadTimes_.leftoverCount = dbMaps_->byPath.size();
    start = Clock::now();
    loadUnmatchedCacheItems();
    loadTimes_.leftovers = millisecondsSince(start);
    dbMaps_.reset();
    return true;
}

// A sync root that cannot be listed, or a root folder that rows need and that is missing or cannot
// be listed, would leave rows without a parent, and the database-only step would delete them all. The
// build fails there instead (code 2) and keeps every row.
bool YVTreeNodeManger::checkRootFolders(const YVLoadRows& rows)
{
    const std::string root = rootPath();
    const auto fail = [&](const std::string& path, int error) {
        YVLogError(YVLogCategoryBuildTreeLocal, "load local file(build folder-tree) failed with errorInfo: {}",
                   YVError::errorWithPOSIXCode(error).description());
        setRootFolderNodes(nullptr, nullptr, nullptr, nullptr);
        if (const auto engine = delegate())
            engine->buildTreeFailed(2, path, YVError::errorWithPOSIXCode(error));
        return false;
    };
    if (const int error = listingError(root))
        return fail(root, error);

    std::array<bool, kRootFolders.size()> needed{};
    const auto settings = syncSettings();
    for (std::size_t index = 0; index < kRootFolders.size(); ++index) {
        const auto target = static_cast<std::int64_t>(kRootFolders[index].target);
        const std::string prefix = std::string("/") + kRootFolders[index].name;
        const std::string below = prefix + "/";
        if (settings)
            for (const auto& row : settings->rows)
                needed[index] = needed[index] || row.syncInfoType == target;
        for (const auto& row : rows) {
            if (needed[index])
                break;
            const auto path = row.relativePath();
            needed[index] = path == prefix || path.starts_with(below);
        }
    }
    for (std::size_t index = 0; index < kRootFolders.size(); ++index) {
        if (!needed[index])
            continue;
        const std::string path = YVPathText::appendingPathComponent(root, kRootFolders[index].name);
        if (const int error = listingError(path))
            return fail(path, error);
    }
    return true;
}

void YVTreeNodeManger::prepareNodeInfoFromDataBase()
{
    dbMaps_.reset();
    const auto facade = localLoadDatabase();
    auto rows = readLoadRows(facade);
    if (!checkRootFolders(rows))
        return;

    // The waste clean-up: rows outside the configuration of their root kind.
    bool deleted = false;
    const std::string root = rootPath();
    auto& controller = YVCoreSyncController::sharedInstance();
    std::string full = root;
    FoldersHoldingFiles holding;
    for (const auto& row : rows) {
        if (controller.isSyncEngineStoped())
            break;
        full.resize(root.size());
        full += row.relativePath();
        const auto target = static_cast<YVSyncTarget>(row.syncInfoType);
        const bool waste =
            row.relativePath().empty() || (!(row.isFolder == 0 && holding.holdsFileAt(full, target)) &&
                                           compareLocalSyncList(full, row.isFolder == 0, target) == kSyncListUnrelated);
        // A comparison cut short by a stopped engine also answers "unrelated": only a whole one counts.
        if (!waste || !isSyncEngineRunning(YVLogCategoryBuildTreeDB))
            continue;
        YVLogWarn(YVLogCategoryBuildTreeDB, "cleanWasteDataFromFileInfoDB, path: {}, resourceKey: {}",
                  row.relativePath(), row.resourceKey());
        if (facade)
            facade->deleteItemFromFileInfo(YVLoadRows::record(row));
        deleted = true;
    }
    if (deleted && facade) {
        rows.clear();
        rows = readLoadRows(facade);
    }
    YVLogInfo(YVLogCategoryBuildTreeDB, "DB load files count: {}", rows.size());

    auto cache = std::make_shared<LoadCache>();
    cache->rows = std::move(rows);
    cache->byPath.reserve(cache->rows.size());
    for (std::size_t index = 0; index < cache->rows.size(); ++index) {
        const auto path = cache->rows[index].relativePath();
        if (path.empty())
            continue;
        // Of several rows with one key the one read last stays.
        if (treebuild::isAscii(path)) {
            cache->byPath.assign(path, index);
            continue;
        }
        std::string key = treebuild::decomposedKey(path);
        if (key == path) {
            cache->byPath.assign(path, index);
            continue;
        }
        cache->byPath.assign(cache->ownKeys.emplace_back(std::move(key)), index);
    }
    dbMaps_ = std::move(cache);
}

void YVTreeNodeManger::openScanMemo(LoadCache& cache)
{
    cache.memoFile = scanMemoFile();
    if (!cache.memoFile.empty())
        cache.lastMemo = YVLocalScanMemo::load(cache.memoFile);
    cache.memo = {&cache.lastMemo, nanosecondsSince1970()};
    cache.seen.reserve(cache.lastMemo.size());
}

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

void YVTreeNodeManger::recursiveBuildLocalTreeForNode(const std::shared_ptr<YVMergeRootFolder>& rootNode)
{
    if (!rootNode)
        return;
    const std::string root = rootPath();
    const YVLocalListing listing =
        dbMaps_ ? YVLocalFolderLister::list(root, dbMaps_->memo) : YVLocalFolderLister::list(root);
    if (listing.error != 0)
        return;
    if (dbMaps_)
        dbMaps_->remember(listing);
    std::array<std::shared_ptr<YVMergeFolder>, kRootFolders.size()> roots;
    for (const auto& entry : listing.entries) {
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
        if (!S_ISDIR(entry.property.st_mode))
            continue;
        for (std::size_t index = 0; index < kRootFolders.size(); ++index) {
            if (entry.name != kRootFolders[index].name)
                continue;
            const auto target = kRootFolders[index].target;
            auto node = productRootNode(path, target, entry);
            if (!node)
                break;
            if (target == YVSyncTarget::Personal)
                node->setResourceKey("root");
            if (target == YVSyncTarget::Group || target == YVSyncTarget::Public)
                YVFolderIconManager::setIconWithNode(node);
            roots[index] = node;
            mapTreeNode(node, path);
            setRootFolderNodes(roots[0], roots[1], roots[2], roots[3]);
            buildNextTreeNode(node);
        }
    }
    setRootFolderNodes(roots[0], roots[1], roots[2], roots[3]);
}

std::shared_ptr<YVMergeFolder> YVTreeNodeManger::productRootNode(const std::string& path, YVSyncTarget type,
                                                                 const YVLocalEntry& entry)
{
    if (type == YVSyncTarget::Unknown)
        return nullptr;
    auto node = makeLocalFolderNodeBy(path, getRootNode(), entry);
    if (!node)
        return nullptr;
    node->setSyncType(type);
    node->setStoreState(static_cast<std::int64_t>(YVStoreState::Online));
    return node;
}

void YVTreeNodeManger::buildNextTreeNode(const std::shared_ptr<YVMergeFolder>& folder)
{
    if (!folder || !isSyncEngineRunning(YVLogCategoryBuildTreeLocal))
        return;
    const auto path = folder->getFullPath(YVExistPosition::Local);
    if (!path)
        return;
    YVLocalFolderLister* lister = dbMaps_ ? dbMaps_->lister.get() : nullptr;
    const YVLocalListing listing = lister ? lister->take(*path) : YVLocalFolderLister::list(*path);
    // Nothing there is no failure: the folder went away since its parent was listed.
    if (listing.error == ENOENT && !existsWithoutFollowing(*path))
        return;
    if (listing.error == 0 && dbMaps_)
        dbMaps_->remember(listing);
    if (listing.error != 0) {
        const auto failure = YVError::errorWithPOSIXCode(listing.error);
        YVLogError(YVLogCategoryBuildTreeLocal, "load local file(build folder-tree) failed with errorInfo: {}",
                   failure.description());
        // What is below is unknown, not gone: its rows are kept and nothing there is decided.
        folder->setIsSideUnknown(true);
        YVSyncDataBaseMgr::addFailDetail(folder, kJobBuildTree, kFailCannotRead);
        if (const auto engine = delegate())
            engine->buildTreeFailed(2, *path, failure);
        return;
    }
    // The sub-folders are listed ahead on the lister's workers, in the order the scan enters them.
    std::vector<std::string> subFolders;
    bool allAscii = true;
    for (const auto& entry : listing.entries) {
        allAscii = allAscii && treebuild::isAscii(entry.name);
        if (lister && entry.hasProperty && S_ISDIR(entry.property.st_mode) && !entry.passedOver)
            subFolders.push_back(YVPathText::appendingPathComponent(*path, entry.name));
    }
    if (lister && !subFolders.empty())
        lister->prefetch(subFolders);
    // Names of plain ASCII are their own keys, and a listing never holds one name twice.
    const auto twins = allAscii ? std::vector<bool>() : spellingTwins(listing.entries, [&](const YVLocalEntry& entry) {
        return isLastSyncedItem(YVPathText::appendingPathComponent(*path, entry.name), entry);
    });
    for (std::size_t at = 0; at < listing.entries.size(); ++at) {
        const auto& entry = listing.entries[at];
        if (!isSyncEngineRunning(YVLogCategoryBuildTreeLocal))
            break;
        if (entry.passedOver)
            continue;
        if (!twins.empty() && twins[at]) {
            const std::string full = YVPathText::appendingPathComponent(*path, entry.name);
            YVLogError(YVLogCategoryBuildTreeLocal, "Duplicated File Exist: {}", full);
            refuseDiskItem(full, kFailDuplicatedName);
            continue;
        }
        scanEntry(folder, *path, entry, false, nullptr);
    }
    if (lister && !subFolders.empty())
        lister->forget(subFolders);
}

bool YVTreeNodeManger::isLastSyncedItem(const std::string& fullPath, const YVLocalEntry& entry) const
{
    if (!dbMaps_ || !entry.hasProperty)
        return false;
    const std::string relative = fullPath.substr(std::min(dbMaps_->root.size(), fullPath.size()));
    const auto found = dbMaps_->findRow(relative);
    return found && dbMaps_->rowAt(*found).systemFileNumber == static_cast<std::int64_t>(entry.property.st_ino);
}

void YVTreeNodeManger::refuseDiskItem(const std::string& fullPath, std::int64_t code)
{
    YVSyncDataBaseMgr::addFailedPath(fullPath, kJobBuildTree, code);
    noteRefusal({fullPath, false, YVSyncTarget::Unknown, code, {}, true});
}

void YVTreeNodeManger::recordRefusalAgain(const Refusal& refusal)
{
    if (refusal.onDisk)
        YVSyncDataBaseMgr::addFailedPath(refusal.path, kJobBuildTree, refusal.code);
    else
        serverload::recordRefusal(refusal.path, refusal.isDir, refusal.type, refusal.code, refusal.parentKey);
}

void YVTreeNodeManger::scanEntry(const std::shared_ptr<YVMergeFolder>& folder, const std::string& folderPath,
                                 const YVLocalEntry& entry, bool resync,
                                 const std::vector<YVFileInformationDB>* cacheItems)
{
    const std::string full = YVPathText::appendingPathComponent(folderPath, entry.name);
    const std::size_t rootSize = dbMaps_ ? dbMaps_->root.size() : rootPath().size();
    const std::string relative = full.substr(std::min(rootSize, full.size()));
    const struct stat* property = entry.hasProperty ? &entry.property : nullptr;
    bool isFolder = false;
    if (property) {
        // Links are never followed and only files and folders are synchronised.
        if (!S_ISDIR(property->st_mode) && !S_ISREG(property->st_mode)) {
            YVLogError(YVLogCategoryBuildTreeLocal, "not a file or folder, passed over: {}", full);
            refuseDiskItem(full, kFailNotRegularItem);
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
                refuseDiskItem(full, kFailNotRegularItem);
                return;
            }
            // An unknown type takes the kind of its row; without one nothing is known of it.
            if (!dbMaps_)
                return;
            const auto found = dbMaps_->findRow(relative);
            if (!found)
                return;
            isFolder = dbMaps_->rowAt(*found).isFolder != 0;
        }
    }
    if (shouldIgnoreItemAt(full, *folder, isFolder))
        return;

    // The row at the item's path, looked up once. A new node takes its key before it joins its folder, which
    // files it under that text block; a key set after would make another block and re-file the node.
    const auto cachedRow = dbMaps_ && !resync ? dbMaps_->findRow(relative) : std::nullopt;
    const std::string_view rowKey = cachedRow ? dbMaps_->rowAt(*cachedRow).resourceKey() : std::string_view();
    std::shared_ptr<YVMergeBase> node;
    std::shared_ptr<YVMergeFolder> subFolder;
    if (isFolder) {
        subFolder = makeLocalFolderNodeBy(full, folder, entry, rowKey);
        node = subFolder;
    } else {
        node = makeLocalFileNodeBy(full, folder, entry, rowKey);
    }
    if (!node)
        return;
    if (!property)
        node->setIsSideUnknown(true);
    if (resync) {
        // A reload below a folder is not decided right after its scan: the decision reads the marks then.
        node->forgetScannedMarks();
        updateNode(node, *cacheItems, relative);
        node->setExistPos(YVExistPosition::Server, false);
        if (subFolder && property) {
            const auto facade = localLoadDatabase();
            const auto rows = facade ? facade->getItemsWithParentPathFromFileInformationDB(relative).value_or(
                                           std::vector<YVFileInformationDB>())
                                     : std::vector<YVFileInformationDB>();
            loadTreeLocalAllSubItemsUnderNode(subFolder, rows);
        }
        YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(full, kBadgeSyncing, false, false);
        return;
    }
    // Every row was read into the cache at the start of the load: a miss means no row.
    const bool joined = dbMaps_ ? cachedRow && updateNodeInfo(node, LoadRow{dbMaps_->claim(*cachedRow)})
                                : updateDBInfoForNode(node, relative);
    if (!joined && property)
        recordChangesEventDuringLogout(node, full, *property);
    // A file is found in the path map through its folder: the map keeps no copy of every file's path.
    if (subFolder)
        mapTreeNode(node, full);
    if (!property) {
        YVSyncDataBaseMgr::addFailDetail(node, kJobBuildTree, kFailCannotRead);
        return;
    }
    if (subFolder)
        buildNextTreeNode(subFolder);
}

bool YVTreeNodeManger::shouldIgnoreItemAt(const std::string& path, const YVMergeFolder& parent, bool isFolder)
{
    const auto target = parent.syncType();
    // Only the shared, team-folder and shared-drive roots have a first layer to pass over.
    if (target == YVSyncTarget::Personal || target == YVSyncTarget::Unknown)
        return false;
    if (!YVCommonTool::isUnderRootFolderFirstLayer(path, rootPath(), target))
        return false;
    return compareLocalSyncList(path, !isFolder, target) == kSyncListUnrelated;
}

namespace {

std::int64_t childStoreState(const YVMergeFolder& parent)
{
    const auto local = static_cast<std::int64_t>(YVStoreState::Local);
    return parent.storeState() == local ? local : static_cast<std::int64_t>(YVStoreState::Cache);
}

} // namespace

std::shared_ptr<YVMergeFile> YVTreeNodeManger::makeLocalFileNodeBy(const std::string& path,
                                                                   const std::shared_ptr<YVMergeFolder>& parent,
                                                                   const YVLocalEntry& entry, std::string_view rowKey)
{
    if (!parent)
        return nullptr;
    const struct stat* property = entry.hasProperty ? &entry.property : nullptr;
    const std::string name = YVPathText::lastPathComponent(path);
    const std::int64_t fileNumber = property ? static_cast<std::int64_t>(property->st_ino) : 0;
    const std::int64_t size = property ? static_cast<std::int64_t>(property->st_size) : 0;
    const auto date = property ? modificationDate(*property) : std::nullopt;
    auto node = parent->getFileByNameHash(name);
    if (node) {
        node->setFileNO(fileNumber);
        node->setName(name);
        node->setFileInfo(name, size, date, static_cast<std::int64_t>(YVExistPosition::Local));
    } else {
        node = YVMergeFile::make();
        node->setFileNO(fileNumber);
        node->setSyncType(parent->syncType());
        node->setFileInfo(name, size, date, static_cast<std::int64_t>(YVExistPosition::Local));
        node->setIsRestirctedFile(YVCommonTool::isFileForbidByServer(name));
        if (!rowKey.empty())
            node->setResourceKey(std::string(rowKey));
        parent->addSubItem(node);
    }
    node->setStoreState(childStoreState(*parent));
    if (property)
        node->setSharePropery(entry.shareProperty);
    if (property && entry.marksKnown)
        node->setScannedMarks(entry.placeholderMark, entry.permissionRecord);
    else
        node->forgetScannedMarks();
    return node;
}

std::shared_ptr<YVMergeFolder> YVTreeNodeManger::makeLocalFolderNodeBy(const std::string& path,
                                                                       const std::shared_ptr<YVMergeFolder>& parent,
                                                                       const YVLocalEntry& entry,
                                                                       std::string_view rowKey)
{
    if (!parent)
        return nullptr;
    const struct stat* property = entry.hasProperty ? &entry.property : nullptr;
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
        if (!rowKey.empty())
            node->setResourceKey(std::string(rowKey));
        parent->addSubItem(node);
    }
    if (property) {
        const auto& shareProperty = entry.shareProperty;
        if (node->syncType() == YVSyncTarget::Personal)
            node->setIsMySharedRootFolder(shareProperty && shareProperty->memberShare() &&
                                          shareProperty->memberShare()->isRoot());
        node->setSharePropery(shareProperty);
        node->setExtension(entry.extension);
    }
    node->setStoreState(childStoreState(*parent));
    return node;
}

bool YVTreeNodeManger::updateDBInfoForNode(const std::shared_ptr<YVMergeBase>& node, const std::string& relationPath)
{
    const auto facade = localLoadDatabase();
    const auto row = facade ? facade->queryItemRelativePathFromFileInformationDB(relationPath) : std::nullopt;
    if (row)
        YVLogError(YVLogCategoryBuildTreeLocal, "dbCache data error, the path is: {}", relationPath);
    return updateNodeInfo(node, row ? &*row : nullptr);
}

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

std::optional<std::chrono::system_clock::time_point> YVTreeNodeManger::rowDate(std::string_view fileTime) const
{
    if (!dbMaps_ || fileTime.empty() || YVCommonTool::isUtcRowDate(fileTime))
        return YVCommonTool::rowStringToDate(fileTime);
    return dbMaps_->rowDates.dateFromString(fileTime);
}

bool YVTreeNodeManger::updateNodeInfo(const std::shared_ptr<YVMergeBase>& node, const YVFileInformationDB* dbItem)
{
    return node && dbItem && updateNodeInfo(node, LoadRow{*dbItem});
}

bool YVTreeNodeManger::updateNodeInfo(const std::shared_ptr<YVMergeBase>& node, const LoadRow& row)
{
    if (!node)
        return false;
    node->setExistPos(YVExistPosition::DB, true);
    node->setResourceKey(std::string(row.resourceKey));
    if (const auto file = std::dynamic_pointer_cast<YVMergeFile>(node)) {
        file->setFileInfo(file->name(), row.fileSize, rowDate(row.fileTime),
                          static_cast<std::int64_t>(YVExistPosition::DB));
        file->setRevision(row.revision, YVExistPosition::DB);
        file->setIsLocked(row.isLocked != 0);
        file->setVirusType(row.virusType);
        file->setUploadCount(row.uploadCount);
        if (row.uploadCount > 0)
            file->setPriority(3);
    }
    if (node->fileNO() < 1)
        node->setFileNO(row.systemFileNumber);
    node->setStoreState(row.storeState);
    return true;
}

// A disk item without a row at its path takes the row of its file number only when that row can be the
// same item: the same kind, for a file the same size and second (a rename keeps both) or the row's key
// stored on the file (renamed and then written into: a placeholder's zeros must never go up as a new
// file while its item is deleted), and nothing at the row's own path (a hard link keeps its own
// identity). ext4 hands a freed inode out again at once, so the number alone would mistake a new item
// for a move; a file the user made never carries a key this program stored.
void YVTreeNodeManger::recordChangesEventDuringLogout(const std::shared_ptr<YVMergeBase>& node,
                                                      const std::string& fullPath, const struct stat& property)
{
    const std::int64_t fileNumber = node->fileNO();
    if (fileNumber < 1)
        return;
    std::optional<YVFileInformationDB> row;
    if (dbMaps_) {
        if (const auto* found = dbMaps_->rowOfFileNumber(fileNumber))
            row = YVLoadRows::record(*found);
    } else if (const auto facade = localLoadDatabase()) {
        row = facade->getFileInformationDBWithFileNumber(fileNumber);
    }
    if (!row)
        return;
    if ((row->isFolder != 0) != node->isDir())
        return;
    if (!node->isDir()) {
        const auto date = rowDate(row->fileTime);
        const auto rowSeconds =
            date ? std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count() : -1;
        const bool unchanged =
            row->fileSize == static_cast<std::int64_t>(property.st_size) && rowSeconds == property.st_mtim.tv_sec;
        if (!unchanged && !carriesKeyOf(*row, fullPath, property))
            return;
    }
    const std::string root = rootPath();
    const std::string rowPath = root + row->relativePath();
    if (existsWithoutFollowing(rowPath) ||
        existsWithoutFollowing(root + YVUnicodeText::precomposed(row->relativePath())))
        return;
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
            if (index + 1 == components.size())
                return folder->getFileByNameHash(components[index]);
            return nullptr;
        }
        folder = std::move(next);
    }
    return folder;
}

} // namespace

void YVTreeNodeManger::loadUnmatchedCacheItems()
{
    if (!dbMaps_)
        return;
    if (!isSyncEngineRunning(YVLogCategoryBuildTreeDB)) {
        dbMaps_->byPath.clear();
        return;
    }
    const auto unclaimed = dbMaps_->byPath.unclaimedKeys();
    auto keys = sortedByPathComponents(std::vector<std::string>(unclaimed.begin(), unclaimed.end()));
    const auto facade = localLoadDatabase();
    const std::string root = rootPath();
    const auto rootNode = getRootNode();
    for (const auto& key : keys) {
        if (!isSyncEngineRunning(YVLogCategoryBuildTreeDB))
            break;
        const YVFileInformationDB row = YVLoadRows::record(dbMaps_->rowAt(*dbMaps_->byPath.find(key)));
        const std::string full = root + key;
        const auto parent = parentNodeForKey(rootNode, key);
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
            auto file = YVMergeFile::make();
            file->setFileInfo(row.fileName(), row.fileSize, rowDate(row.fileTime),
                              static_cast<std::int64_t>(YVExistPosition::DB));
            file->setRevision(row.revision, YVExistPosition::DB);
            file->setIsLocked(row.isLocked != 0);
            file->setSyncType(parentFolder->syncType());
            file->setIsRestirctedFile(YVCommonTool::isFileForbidByServer(row.fileName()));
            node = file;
        }
        node->setResourceKey(row.resourceKey);
        node->setStoreState(row.storeState);
        node->setFileNO(row.systemFileNumber);
        node->setIsSideUnknown(unknown);
        parentFolder->addSubItem(node);
        mapTreeNode(node, full);
        if (!unknown)
            eventsMgr().addMapEvent(
                YVEventClass::eventWithFileNO(std::to_string(row.systemFileNumber), node, full, row.resourceKey));
    }
    dbMaps_->byPath.clear();
}

void YVTreeNodeManger::loadTreeLocalAllSubItemsUnderNode(const std::shared_ptr<YVMergeFolder>& folder,
                                                         const std::vector<YVFileInformationDB>& cacheItems)
{
    if (!folder || !isSyncEngineRunning(YVLogCategoryBuildTreeLocal))
        return;
    const auto path = folder->getFullPath(YVExistPosition::Local);
    if (!path || !existsWithoutFollowing(*path))
        return;
    const YVLocalListing listing = YVLocalFolderLister::list(*path);
    if (listing.error != 0) {
        const auto failure = YVError::errorWithPOSIXCode(listing.error);
        YVLogError(YVLogCategoryBuildTreeLocal, "load local file(build folder-tree) failed with errorInfo:{}",
                   failure.description());
        folder->setIsSideUnknown(true);
        YVSyncDataBaseMgr::addFailDetail(folder, kJobBuildTree, kFailCannotRead);
        if (const auto engine = delegate())
            engine->buildTreeFailed(2, *path, failure);
        return;
    }
    for (const auto& entry : listing.entries) {
        if (!isSyncEngineRunning(YVLogCategoryBuildTreeLocal))
            break;
        if (entry.passedOver)
            continue;
        scanEntry(folder, *path, entry, true, &cacheItems);
    }
}
