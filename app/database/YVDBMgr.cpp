/*
 * Gives the rest of the program one entry point to the database for sync-folder settings, file
 * records and failed items. Most calls go straight to dbManager, the shared YVDBManager, which
 * openDB sets and the constructor calls, so the pointer is ready once an object exists. The user
 * name is shared by all instances and prefixes the key under which the upgrade version is stored.
 * Logic beyond forwarding lies in three places: the upgrade that replaces the database file, the
 * folder rename that carries stored rows to a new path, and the clearing of failed items.
 */
#include "app/database/YVDBMgr.h"

#include "VantorSDK/Logger/VantorLogger.h"
#include "app/database/YVAccessDBSource.h"
#include "app/database/YVDBManager.h"
#include "app/database/YVDBText.h"
#include "app/foundation/YVCommonDef.h"
#include "app/foundation/YVDevice.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVPublicMethod.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/logging/YVLog.h"
#include "app/logging/YVLogRecord.h"
#include "platform/core/NoDestructor.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace {

constexpr const char* kDBMgrClassName = "YVDBMgr";
constexpr const char* kFailedReasonAttribute = "C_FaieldReason";

// One name for the whole process, set by the constructor and read when the upgrade key is built;
// both go through the mutex.
struct DatabaseUser
{
    std::mutex mutex;
    std::string name;
};

// Never destroyed: the database is written from threads that may outlive static destruction.
DatabaseUser& databaseUser()
{
    static platform::NoDestructor<DatabaseUser> user;
    return *user;
}

// The error_code overload keeps a failing lookup from throwing; such a failure reads as "not
// there", as does an empty path.
bool fileExists(const std::string& path)
{
    std::error_code error;
    return !path.empty() && fs::exists(path, error);
}

// Neither a missing file nor a failed removal is reported, so callers can't tell whether the file
// is gone.
void removeQuietly(const std::string& path)
{
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Used for logging only; no result and an empty result both print as "()".
std::string descriptionOf(const std::optional<std::vector<YVFileInformationDB>>& rows)
{
    std::string text = "(";
    if (rows)
        for (const auto& row : *rows)
            text += row.description();
    return text + ")";
}

} // namespace

// The name has to be stored before needUpgradeDatabase runs, because the version key is built from
// it. An empty name leaves the one set by an earlier instance in force. The constructor only asks
// whether an upgrade is due; upgradeDatabase has to be called separately to carry it out.
YVDBMgr::YVDBMgr(const std::string& userName, const std::optional<std::string>& userId)
{
    if (!userName.empty()) {
        mUserName = userName;
        std::lock_guard lock(databaseUser().mutex);
        databaseUser().name = userName;
    }
    if (userId)
        YVPreferences::setDataBaseUserId(*userId);
    if (needUpgradeDatabase())
        mDBPath = YVAccessDBSource::oldDbSetupPath();
    openDB();
}

std::string YVDBMgr::databaseUserName()
{
    std::lock_guard lock(databaseUser().mutex);
    return databaseUser().name;
}

// The user "u1" gets "u1.dbUpgradeVersion", so each user name has its own upgrade state.
std::string YVDBMgr::dbUpgradeVersionKey()
{
    return databaseUserName() + ".dbUpgradeVersion";
}

void YVDBMgr::openDB()
{
    dbManager = &YVDBManager::shareManager();
    // A missing path is handed on as an empty string, so openDB in the manager is called either
    // way.
    dbManager->openDB(YVAccessDBSource::dbSetupPath().value_or(std::string()));
}

std::string YVDBMgr::databasePath() const
{
    return dbManager ? dbManager->dbPath() : std::string();
}

void YVDBMgr::closeDB()
{
    YVDBManager::shareManager().closeDB();
}

// A stored version decides alone: with an upgrade version of 2.0, a stored 1.9 asks for the
// upgrade and a stored 2.0 does not. Without a stored version, the old database file must exist
// and the app's own version must differ from the upgrade version; with no old file there is
// nothing to upgrade from.
bool YVDBMgr::needUpgradeDatabase()
{
    if (const auto stored = YVUserDefaults::stringForKey(dbUpgradeVersionKey()))
        return YVPublicMethod::compareVersion(*stored, kUpgradeVersion) < 0;
    if (!fileExists(YVAccessDBSource::oldDbSetupPath()))
        return false;
    return YVDevice::sharedDevice().appShortVersion() != kUpgradeVersion;
}

// No rows are carried over: the current file is deleted and a new one opened in its place. When no
// upgrade is due it returns true without touching anything. When there is no file at the current
// path it returns false before the version is stored, so the upgrade stays due.
bool YVDBMgr::upgradeDatabase()
{
    if (!needUpgradeDatabase())
        return true;
    const std::string path = YVAccessDBSource::dbSetupPath().value_or(std::string());
    if (!fileExists(path)) {
        YVLogError(YVLogCategoryDB,
                   "❤️{}❤️ dataBase migration remove dirty database file failed! the dbpath is '{}'",
                   kDBMgrClassName, path);
        return false;
    }
    // The database is closed before its file goes, and opened again on a fresh file: the rows are gone
    // at once and no connection keeps writing to a deleted file.
    closeDB();
    removeQuietly(path);
    // SQLite keeps its write-ahead log and shared memory beside the database under these suffixes.
    // They belong to the deleted file and must not be left for the new one.
    removeQuietly(path + "-wal");
    removeQuietly(path + "-shm");
    openDB();
    setLastSyncTime(std::nullopt, true);
    const std::string legacy = YVAccessDBSource::oldDbSetupPath();
    if (fileExists(legacy))
        removeQuietly(legacy);
    // Stored as the last step, so a run that is cut short earlier finds the upgrade still due at
    // the next call.
    YVUserDefaults::setObject(dbUpgradeVersionKey(), kUpgradeVersion);
    YVUserDefaults::synchronize();
    return true;
}

// ---- Sync-folder configuration ----

std::optional<std::string> YVDBMgr::addConfigInfo(const YVLocalSyncInfo& info)
{
    // Both paths are needed because rows are later found by server path and, when they have no
    // key, deleted by local path.
    if (info.localPath().empty() || info.serverPath().empty()) {
        YVLogInfo(YVLogCategoryDB,
                  "❤️{}❤️ localPath or serverPath is empty for class YVLocalSyncInfo. object info is '{}'",
                  kDBMgrClassName, info.description());
        return std::nullopt;
    }
    dbManager->addOrUpdateSyncInfo(info);
    // addOrUpdateSyncInfo works on its own copy, so the id has to be read back from the table. The
    // text "0" means that no row was found for the server path; nullopt is returned only for an
    // empty path.
    const auto stored = dbManager->getLocalSyncInfo(info.serverPath());
    return std::to_string(stored ? stored->ID() : 0);
}

bool YVDBMgr::remveConfigInfo(int32_t syncNo)
{
    // The manager compares the number with the id column too, so the number returned by
    // addConfigInfo can be passed here.
    return dbManager->deleteSyncInfoBySyncNo(syncNo);
}

bool YVDBMgr::deleteAllConfigInfo()
{
    return dbManager->deleteAllLocalSyncInfos();
}

bool YVDBMgr::removeConfigInfo(const YVLocalSyncInfo& info)
{
    return dbManager->deleteSyncInfo(info);
}

std::optional<YVLocalSyncInfo> YVDBMgr::getConfigInfoWithFileServerPath(const std::string& serverPath)
{
    return dbManager->getLocalSyncInfo(serverPath);
}

bool YVDBMgr::updateConfigInfo(const YVLocalSyncInfo& info)
{
    return dbManager->addOrUpdateSyncInfo(info);
}

std::optional<YVDBMgr::Date> YVDBMgr::getLastSyncTime()
{
    return dbManager->getLastSyncTime();
}

bool YVDBMgr::setLastSyncTime(std::optional<Date> date, bool)
{
    return dbManager->setLastSyncTime(date);
}

std::optional<std::vector<YVLocalSyncInfo>> YVDBMgr::getConfigInfoList()
{
    return dbManager->getAllLocalSyncInfos();
}

std::optional<std::vector<YVLocalSyncInfo>> YVDBMgr::getConfigInfoListWithTarget(int64_t target)
{
    return dbManager->getLocalSyncInfosByTarget(target);
}

std::optional<std::vector<YVLocalSyncInfo>> YVDBMgr::getConfigInfosLikeServerPath(const std::string& serverPath)
{
    return dbManager->getLocalSyncInfosLikeServerPath(serverPath);
}

// ---- File records ----

bool YVDBMgr::deleteItemFromFileInfo(const YVFileInformationDB& info)
{
    return dbManager->deleteFileInfomation(info);
}

bool YVDBMgr::deleteItemFromFileInfoWithPath(const std::string& relativePath, bool isFolder)
{
    return dbManager->deleteFileInfomationByPath(relativePath, isFolder);
}

std::optional<YVFileInformationDB> YVDBMgr::getFileInformationDBWithFileNumber(int64_t fileNumber)
{
    return dbManager->getFileInfoByFileNumber(fileNumber);
}

std::optional<YVFileInformationDB> YVDBMgr::getFileInformationDBWithResourcekey(const std::string& resourceKey)
{
    return dbManager->getFileInfoByResKey(resourceKey);
}

bool YVDBMgr::updateFileInfoToDB(const YVFileInformationDB& info)
{
    return dbManager->addOrUpdateFileInfomation(info);
}

bool YVDBMgr::insertFileInfomations(const std::vector<YVFileInformationDB>& infos)
{
    return dbManager->insertFileInfos(infos);
}

std::optional<std::vector<YVFileInformationDB>> YVDBMgr::getRelateFilesFromFileInfoDB(const std::string& relativePath)
{
    return dbManager->getFileInfosLikeRelativePath(relativePath);
}

std::optional<std::vector<YVFileInformationDB>>
YVDBMgr::getFilesFromFileInfoDBWithRelative(const std::string& relativePath)
{
    return dbManager->getFileInfosWithRelativePath(relativePath);
}

bool YVDBMgr::deleteAllItemsFromFileInfo()
{
    return dbManager->deleteAllFileInfos();
}

std::optional<YVFileInformationDB> YVDBMgr::queryItemRelativePathFromFileInformationDB(const std::string& relativePath)
{
    return dbManager->getFileInfoByRelativePath(relativePath);
}

std::optional<std::vector<YVFileInformationDB>>
YVDBMgr::getItemsWithParentPathFromFileInformationDB(const std::string& parentPath)
{
    return dbManager->getFileInfosWithParentPath(parentPath);
}

std::optional<std::vector<YVFileInformationDB>>
YVDBMgr::getItemsLikeParentPathFromFileInformationDB(const std::string& parentPath)
{
    return dbManager->getFileInfosLikeParentPath(parentPath);
}

std::optional<std::vector<YVFileInformationDB>> YVDBMgr::getCacheStatusItems()
{
    return dbManager->getAllCacheStatusFileInfos();
}

bool YVDBMgr::addFileInformationDBIndex()
{
    return dbManager->addFileInformationDBIndex();
}

std::optional<std::vector<YVFileInformationDB>> YVDBMgr::getAllFileInformationDB()
{
    return dbManager->getAllFileInformations();
}

bool YVDBMgr::forEachFileInformationDB(const std::function<void(const YVFileInformationDB&)>& each)
{
    return dbManager->forEachFileInformation(each);
}

std::size_t YVDBMgr::getFileInformationRoom()
{
    return dbManager->fileInformationRoom();
}

int64_t YVDBMgr::getTotalFileCount()
{
    return dbManager->getAllFileCount();
}

int64_t YVDBMgr::getFileCount(int64_t target)
{
    return dbManager->getFileCount(target);
}

YVFileRecordCounts YVDBMgr::getFileCounts()
{
    return dbManager->getFileCounts();
}

bool YVDBMgr::updateFolderInfoToDB(const YVFileInformationDB& folder, const std::string& orignalPath)
{
    // The key and the new path are both used below to find out whether the folder is already
    // stored, so neither may be empty.
    if (folder.resourceKey.empty() || folder.relativePath().empty()) {
        YVLogWarn(
            YVLogCategoryDB,
            "❤️{}❤️ fileInfo or fileInfo.resourceKey or fileInfo.relativePath is empty. object info is '{}'",
            kDBMgrClassName, folder.description());
        return false;
    }
    // A plain file has no rows beneath it to move, so writing its own row is enough.
    if (folder.isFolder == 0)
        return dbManager->addOrUpdateFileInfomation(folder);
    // orignalPath is the folder's earlier path and folder already holds the new one. Both get a
    // leading slash, "docs" becoming "/docs", so that prefixes line up when they are compared and
    // exchanged.
    std::string original = orignalPath;
    if (!original.starts_with('/'))
        original += "/";
    // A folder known neither by key nor by its new path is simply added, with no search for rows
    // under the earlier path.
    if (!dbManager->getFileInfoByResKey(folder.resourceKey) &&
        !dbManager->getFileInfoByRelativePath(folder.relativePath()))
        return dbManager->addOrUpdateFileInfomation(folder);

    // The search, the comparisons and the rebase all use this one decomposed form. As the prefix
    // is cut by length, mixing forms would cut in the wrong place: "é" takes two bytes of UTF-8
    // composed and three decomposed.
    const std::string decomposed = YVDBText::nfd(original);
    const auto rows = dbManager->getFileInfosLikeRelativePath(decomposed);
    YVLogInfo(YVLogCategoryDB, "🔥🔥queryDataBypath：{}  queryResult：{} count   dataInfos：{}", original,
              rows ? rows->size() : 0, descriptionOf(rows));
    std::string base = folder.relativePath();
    if (!base.starts_with('/'))
        base += "/";

    bool success = true;
    // Nothing stored under the earlier path means nothing to move, which counts as success.
    if (!rows)
        return success;
    // Moves each row on a copy. Going from "/a" to "/b", the row "/a/x" with parent "/a" becomes
    // "/b/x" with parent "/b", and the row "/a" itself is replaced by the folder record.
    for (auto row : *rows) {
        // Both relations are worked out before either path is changed, so the decisions below rest
        // on the row as it was stored.
        const auto relation = YVCommonDef::comparePath(row.relativePath(), decomposed);
        const auto parentRelation = YVCommonDef::comparePath(row.parentPath(), decomposed);
        // Paths that match the earlier path only without regard to case are moved too: the prefix is
        // replaced by its length, not by an exact match.
        if (parentRelation == YVCommonDef::kSamePath || parentRelation == YVCommonDef::kPathInsideBase) {
            if (auto moved = YVDBText::rebase(row.parentPath(), decomposed, base))
                row.setParentPath(*moved);
        }
        bool written = true;
        if (relation == YVCommonDef::kPathInsideBase) {
            if (auto moved = YVDBText::rebase(row.relativePath(), decomposed, base))
                row.setRelativePath(*moved);
            written = dbManager->addOrUpdateFileInfomation(row);
        } else if (relation == YVCommonDef::kSamePath) {
            // The folder's own row takes the caller's whole record, so the parent path changed on
            // the copy above is not used.
            written = dbManager->addOrUpdateFileInfomation(folder);
        } else {
            // A row that is neither the folder nor inside it is left as stored; a parent path
            // changed on the copy is dropped with it.
            continue;
        }
        // One failed row does not stop the others, but it makes the whole result false.
        if (!written)
            success = false;
    }
    return success;
}

bool YVDBMgr::updateRowsById(const std::vector<YVFileInformationDB>& files, const std::vector<YVLocalSyncInfo>& syncs)
{
    return dbManager->updateRowsById(files, syncs);
}

// ---- Failed items ----

bool YVDBMgr::addFailItem(const YVFailItemInfo& item)
{
    YVLogWarn(YVLogCategoryFailedItem, "add failed item: {}, error code: {}, error msg: {}", item.serverPath(),
              item.errCode, YVFailItemInfo::getMsgFromCode(item.errCode, 0).value_or("(null)"));
    // Later remote records carry the code of the last failure.
    if (const auto logger = YVLogRecord::shared().logger())
        logger->addAttribute(kFailedReasonAttribute, VantorAttributeValue(int64_t{item.errCode}));
    const bool added = dbManager->addOrUpdateFailItem(item);
    // The callback hears only of items that were stored, and it runs on the caller's thread before
    // this method returns.
    if (added && failItemAdded_)
        failItemAdded_(item);
    return added;
}

bool YVDBMgr::removeFailItem(const std::string& localPath)
{
    return dbManager->removeFailItemByPath(localPath);
}

bool YVDBMgr::removeFailItemUnderFolder(const std::string& folderPath)
{
    return dbManager->removeFailItemByFolderPath(folderPath);
}

bool YVDBMgr::removeFailItemObj(const YVFailItemInfo& item)
{
    return dbManager->removeFailItem(item);
}

std::optional<std::vector<YVFailItemInfo>> YVDBMgr::getFailItems()
{
    return dbManager->getAllFailItems();
}

bool YVDBMgr::removeAllFailItems()
{
    return dbManager->removeAllFailItems();
}

std::optional<std::vector<YVFailItemInfo>> YVDBMgr::getVisiableItems()
{
    // Items carrying the retry marker are left out, which is how the items marked by
    // removeFailItemWithFileNumber drop out of this list.
    return dbManager->getFailItemsByErrCodeExcept(static_cast<int32_t>(kYVSyncFailCodeRetryMarker));
}

bool YVDBMgr::removeNotAutoFailItem()
{
    // Deletes by the same test that getVisiableItems lists by, so items with the retry marker stay
    // in the table.
    return dbManager->removeFailItemsByErrCodeExcept(static_cast<int32_t>(kYVSyncFailCodeRetryMarker));
}

bool YVDBMgr::updateSyncFailCodeToRetryCode()
{
    return dbManager->updateItemsErrCode(static_cast<int32_t>(kYVSyncFailCodeRetryMarker),
                                         static_cast<int32_t>(kYVSyncFailCodeUnknown));
}

// Deletes nothing: the rows of this file number get the retry marker as their code, except those
// that failed on a locked file. Of two rows, one locked and one with another code, only the second
// is rewritten. No rows, or only locked ones, gives true.
bool YVDBMgr::removeFailItemWithFileNumber(int64_t fileNumber)
{
    if (fileNumber < 1)
        return false;
    const auto rows = dbManager->getFailItemsByFileNumber(fileNumber);
    if (!rows)
        return true;
    bool lastWrite = true;
    // The loop works on copies, so a new code reaches the table only through the write below.
    for (auto row : *rows) {
        if (row.errCode == kYVSyncFailCodeLockedFile)
            continue;
        row.errCode = kYVSyncFailCodeRetryMarker;
        lastWrite = dbManager->addOrUpdateFailItem(row);
    }
    return lastWrite;
}

// Tries the file number, then the resource key, then the local path, and stops at the first that
// finds a row. A hit by number only marks the rows for retry, while a hit by key or path removes
// the item. With number 0, key "K" and path "/p", a row found by "K" is removed and "/p" is not
// tried.
bool YVDBMgr::removeFailItemWithFileNumber(int64_t fileNumber, const std::string& orResourceKey,
                                           const std::string& orLocalPath)
{
    // Most items that finish never failed: one look answers for the three ways of finding their row.
    if (!dbManager->hasFailItemFor(fileNumber, orResourceKey, orLocalPath))
        return true;
    // A number below 1 is passed over here, because the one-argument version would return false
    // without trying the key or the path.
    if (fileNumber >= 1 && dbManager->getFailItemsByFileNumber(fileNumber))
        return removeFailItemWithFileNumber(fileNumber);
    if (!orResourceKey.empty()) {
        if (const auto rows = dbManager->getFailItemsByResourceKey(orResourceKey))
            return dbManager->removeFailItem(rows->front());
    }
    if (!orLocalPath.empty()) {
        if (const auto row = dbManager->getFailItemByPath(orLocalPath))
            return dbManager->removeFailItem(*row);
    }
    // Reached when none of the lookups returned a row; nothing left to clear counts as success.
    return true;
}
