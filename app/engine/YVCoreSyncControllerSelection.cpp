// The controller's sync-folder selection: a new selection from the preferences window, the removal of
// de-selected folders, the folders of the settings, missing folders and an account without personal
// storage. Defined in yv_engine_core.

#include "app/engine/seam/YVCoreSyncController.h"

#include "app/database/YVDBMgr.h"
#include "app/database/YVLocalSyncInfo.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/YVCoreSyncEngine.h"
#include "app/finder/YVFileOperation.h"
#include "app/foundation/YVCommonData.h"
#include "app/foundation/YVCommonDef.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVFileManager.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVRootFolderWriteAccess.h"
#include "app/foundation/YVSyncRootLayout.h"
#include "app/foundation/YVUserInfo.h"
#include "app/logging/YVLog.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <system_error>

namespace {

// Applies a changed choice of sync folders to the setting rows, the database and the disk, and
// drops settings whose folders are gone. The main path takes the JSON selection, corrects its
// names, turns the entries into rows, stores them, and then trashes or creates folders before it
// asks for a new engine operation. Order matters: the running pass is stopped and queued file
// records are written before the old settings are cleared, and the cached rows are reloaded before
// folders change. The check for missing folders starts from the stored rows instead and removes
// file records before the row that owns them.
constexpr const char* kNotInFolderFiles = "<not in folder's files>";
constexpr const char* kFullPathKey = "fullPath";
constexpr const char* kIsFolderKey = "isFolder";
constexpr const char* kSyncTypeKey = "syncType";
constexpr const char* kResourceKeyKey = "resourceKey";
constexpr const char* kLastTimeKey = "lastTime";
constexpr const char* kTopicKey = "topic";
constexpr const char* kSharedFolderIdKey = "sharedFolderId";
// Read only to compare its last component with that of fullPath; the rows built here do not carry
// it.
constexpr const char* kResourcePathKey = "resourcePath";

// The folders checkAndDeleteRootFolder may trash once they are empty. A folder outside this list
// is left alone there, empty or not.
constexpr std::array<std::string_view, 4> kRootFolders = {YVMyDriveFolderName, YVSharedFolderName, YVGroupFolderName,
                                                          YVPublicFolderName};

// The pointer can be null, so each user here tests it; without a database the rows get number 0
// and file records count as not deleted.
std::shared_ptr<YVDBMgr> selectionDatabase()
{
    return YVSyncDataBaseMgr::shareManager().getDBMgr();
}

// A non-empty text of the entry; nothing for any other value.
std::optional<std::string> validText(const nlohmann::json& entry, const char* key)
{
    // find on a JSON value that is not an object gives end(), so such an entry reads as having no
    // text instead of throwing.
    const auto found = entry.find(key);
    if (found == entry.end() || !found->is_string() || found->get<std::string>().empty())
        return std::nullopt;
    return found->get<std::string>();
}

// Unlike validText, a missing key, a value of another type and an empty text all give "", which
// suits row fields that have no absent state.
std::string textOrEmpty(const nlohmann::json& entry, const char* key)
{
    const auto found = entry.find(key);
    return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A number of the entry (a number or a decimal text); 0 when it is neither.
double numberOf(const nlohmann::json& entry, const char* key)
{
    const auto found = entry.find(key);
    if (found == entry.end())
        return 0;
    if (found->is_number())
        return found->get<double>();
    // stod reads a leading number, so "12" and "12abc" both give 12, while "abc" or a number out
    // of range throws and ends as 0. A JSON boolean is neither number nor text and also gives 0,
    // so isFolder has to arrive as a number or a decimal text.
    if (found->is_string()) {
        try {
            return std::stod(found->get<std::string>());
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

YVSyncTarget targetOf(const nlohmann::json& entry)
{
    // The fraction is cut off before the cast, so 1.9 selects the same target as 1. A missing
    // syncType selects the target with value 0.
    return static_cast<YVSyncTarget>(static_cast<std::int32_t>(numberOf(entry, kSyncTypeKey)));
}

// lstat looks at the entry itself, so a symbolic link counts as present even when what it points
// to is gone. An empty path counts as absent.
bool existsAt(const std::string& path)
{
    struct stat status
    {
    };
    return ::lstat(path.c_str(), &status) == 0;
}

// A link to a folder is not a folder here: it is neither collected as a shared child nor trashed
// as an empty root folder.
bool isDirectoryAt(const std::string& path)
{
    struct stat status
    {
    };
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// "/x/y" for "x/y", "/x/y/" and "/x/y": the relative form of the file records.
std::string relativeForm(const std::string& path)
{
    std::string relative = path;
    // The size test keeps a lone "/" from being emptied. The result therefore has at least its
    // leading slash, which the substr(1) in deleteCanceledSyncFiles relies on.
    while (relative.size() > 1 && relative.back() == '/')
        relative.pop_back();
    if (!relative.starts_with('/'))
        relative.insert(relative.begin(), '/');
    return relative;
}

// The row's folder on disk: a folder row's local path without a last marker component, the folder two
// components above a file row's.
std::string folderOfRow(const YVLocalSyncInfo& row)
{
    if (row.isDir != 0) {
        // The marker is a placeholder in the path, not a folder to create: "/R/A/<not in folder's
        // files>" stands for the folder "/R/A".
        if (YVPathText::lastPathComponent(row.localPath()) == kNotInFolderFiles)
            return YVPathText::deletingLastPathComponent(row.localPath());
        return row.localPath();
    }
    // Relies on a file row having the marker as its parent: "/R/A/<not in folder's files>/b.txt"
    // loses "b.txt", then the marker, and gives "/R/A".
    return YVPathText::deletingLastPathComponent(YVPathText::deletingLastPathComponent(row.localPath()));
}

// The path whose presence a row needs: a folder row's without a last marker, any other row's with every
// "/<not in folder's files>" taken out.
std::string pathToCheck(const YVLocalSyncInfo& row)
{
    if (row.isDir != 0) {
        if (YVPathText::lastPathComponent(row.localPath()) == kNotInFolderFiles)
            return YVPathText::deletingLastPathComponent(row.localPath());
        return row.localPath();
    }
    std::string path = row.localPath();
    const std::string marker = std::string("/") + kNotInFolderFiles;
    // "/R/A/<not in folder's files>/b.txt" becomes "/R/A/b.txt", the place of the file on disk.
    // Each round shortens the text and searches again from its start, so the loop ends once no
    // marker is left.
    for (auto at = path.find(marker); at != std::string::npos; at = path.find(marker))
        path.erase(at, marker.size());
    return path;
}

std::string describeRows(const std::vector<YVLocalSyncInfo>& rows)
{
    std::string text;
    for (const auto& row : rows)
        text.append(row.description()).append("\n");
    return text;
}

// For the log: an absent list reads "(null)" and an empty one "[]", which keeps the two apart. The
// opening bracket makes the size 1, so the first path gets no comma before it: "a" and "b" give
// "[a, b]".
std::string joinedPaths(const std::optional<std::vector<std::string>>& paths)
{
    if (!paths)
        return "(null)";
    std::string text = "[";
    for (const auto& path : *paths) {
        if (text.size() > 1)
            text.append(", ");
        text.append(path);
    }
    return text.append("]");
}

} // namespace

// Holds lock_ for the whole change, so a launch from startSync cannot run in the middle of it. The
// row methods called below lock it again on the same thread, so lock_ has to be recursive.
void YVCoreSyncController::startSyncWithSelectedPaths(const nlohmann::json& selectedPaths,
                                                      const std::optional<std::vector<std::string>>& canceled)
{
    if (!isUserLogin())
        return;
    std::lock_guard lock(lock_);
    updateAppMainMenuState(3);
    YVLogInfo(YVLogCategorySyncControl, "will sync with configs:{},{},{}", selectedPaths.dump(),
              "will delete with unchecked list", joinedPaths(canceled));
    // This only requests the stop and does not wait for the old operation to end. The timer
    // started at the end of this method does the waiting.
    stopSyncTask();
    // Queued rows include those of completed transfers: written, not dropped, so that they are not lost.
    YVSyncDataBaseMgr::shareManager().flushPendingFiles();
    const std::string syncPath = YVPreferences::getLocationSyncRootPath();
    // Set before the removal of folders, since checkAndDeleteRootFolder takes its root from the
    // engine and not from the preferences.
    syncEngine().setRootPath(syncPath);

    // A selection that is not an array counts as an empty one: the old settings are still cleared
    // and no new rows are written.
    const auto filtered = filterValidSyncList(selectedPaths).value_or(nlohmann::json::array());
    deleteOriginRootFolder();

    YVLogInfo(YVLogCategorySyncControl, "will clear database");
    clearDatabaseData();
    YVLogInfo(YVLogCategorySyncControl, "already update database");

    auto rows = getLocalSyncPathListBy(filtered);
    YVLogInfo(YVLogCategorySyncControl, "will update database");
    // Also writes the database number into each row.
    updateLocalSyncPathListInDB(rows);
    // The cached list and the engine's follow the new rows before anything reads them.
    reloadSyncConfig();
    YVLogInfo(YVLogCategorySyncControl, "already update database");

    // Removal comes before creation, because it can trash an emptied root folder that a newly
    // chosen folder lies under; createFolderWithSyncList then puts it back.
    deleteCanceledSyncFiles(canceled, syncPath);
    createFolderWithSyncList(rows);
    YVLogInfo(YVLogCategorySyncControl, "already delete cancled folders");

    commitTopicsBy(rows);

    const auto rootName = YVPreferences::getLocationRootName();
    // The same test as in launchSyncEngine: a root "/V/Box" passes for the root name "Box" and
    // fails for "Box2". When it fails the selection is already stored, and just the start of the
    // pass is given up.
    if (!syncPath.empty() && YVPathText::lastPathComponent(syncPath) == rootName) {
        // The last sync time was cleared with the database: the next pass is a full build. It takes its own
        // base time before it starts, as a launch does: without one its end could store no last sync time,
        // and the start after it would list the whole drive again.
        YVLogInfo(YVLogCategorySyncControl, "base time of the new selection's pass: {}",
                  describeBaseTime(takeStartSyncBasetime()));
        // Flag 1 asks for a new operation once the old one has left the queue; logout passes 0 to
        // wait without starting one.
        stopOperationQueueAndaddNewOp(1, nextOperationNumber(), syncPath);
        timerLaunch();
        return;
    }
    updateAppMainMenuState(4);
    YVLogError(YVLogCategorySyncControl, "sync cancelled for invalid sync path! syncPath: {}, locationRootName: {}",
               syncPath, rootName);
}

// Gives nothing just for a list that is not an array. Entries that are not objects are dropped; an
// entry without a usable fullPath is kept, with its path as it was. The work is done on copies, so
// the caller's list does not change.
std::optional<nlohmann::json> YVCoreSyncController::filterValidSyncList(const nlohmann::json& list)
{
    if (!list.is_array())
        return std::nullopt;
    auto filtered = nlohmann::json::array();
    for (const auto& entry : list) {
        if (!entry.is_object()) {
            YVLogError(YVLogCategorySyncControl, "selection entry skipped, not a record: {}", entry.dump());
            continue;
        }
        const auto originPath = validText(entry, kFullPathKey);
        const auto target = targetOf(entry);
        auto result = entry;
        if (const auto changed = getChangedResourcePath(entry, originPath, target))
            result[kFullPathKey] = *changed;
        // The topic is looked up with the entry as it came in, not with the copy whose path may
        // just have been corrected.
        if (const auto topic = getTopic(entry, target))
            result[kTopicKey] = *topic;
        filtered.push_back(std::move(result));
    }
    return filtered;
}

// Gives the path to use when the server's name for the item differs from the local one, and
// nothing when fullPath should stand. Only the last component is compared and replaced; a renamed
// parent folder goes unnoticed here.
std::optional<std::string> YVCoreSyncController::getChangedResourcePath(const nlohmann::json& entry,
                                                                        const std::optional<std::string>& originPath,
                                                                        YVSyncTarget tagert)
{
    const auto resourcePath = entry.is_object() ? validText(entry, kResourcePathKey) : std::nullopt;
    if (!originPath || originPath->empty() || !resourcePath)
        return std::nullopt;
    const std::string serverName = YVPathText::lastPathComponent(*resourcePath);
    std::optional<std::string> localName = YVPathText::lastPathComponent(*originPath);
    // The marker has to survive, since folderOfRow and pathToCheck recognise such rows by it; the
    // server name must not take its place.
    if (localName == kNotInFolderFiles)
        return std::nullopt;
    // Only a path of exactly three components goes through the name maps. Deeper items in the same
    // trees compare their last component directly.
    if ((tagert == YVSyncTarget::Group || tagert == YVSyncTarget::Share) &&
        YVPathText::pathComponents(*originPath).size() == 3) {
        auto& names = YVCommonData::sharedInstance();
        localName = tagert == YVSyncTarget::Group ? names.getGroupNameWithGroupNameAndId(*localName)
                                                  : names.getShareNameWithShareNameAndID(*localName);
        // A root folder the name maps do not know cannot be compared: its path stays as it is.
        if (!localName)
            return std::nullopt;
    }
    // The server names the personal root "/". Without this case "/" would be compared with the
    // local folder name and, being different, be appended as the last component.
    if (tagert == YVSyncTarget::Personal && serverName == "/")
        return originPath;
    if (YVCommonDef::comparePath(*localName, serverName) == YVCommonDef::kSamePath)
        return std::nullopt;
    // With fullPath "/M/Old" and resourcePath "/x/New" the names "Old" and "New" differ, and the
    // result is "/M/New": the parent is the local one, the last name the server's.
    return YVPathText::appendingPathComponent(YVPathText::deletingLastPathComponent(*originPath), serverName);
}

// Builds the rows in memory only; they have no database number until updateLocalSyncPathListInDB
// has stored them.
std::vector<YVLocalSyncInfo> YVCoreSyncController::getLocalSyncPathListBy(const nlohmann::json& list)
{
    std::lock_guard lock(lock_);
    std::vector<YVLocalSyncInfo> rows;
    if (!list.is_array())
        return rows;
    const std::string syncPath = YVPreferences::getLocationSyncRootPath();
    for (const auto& entry : list) {
        if (!entry.is_object())
            continue;
        YVLocalSyncInfo row;
        const std::string fullPath = textOrEmpty(entry, kFullPathKey);
        row.setServerPath(fullPath);
        // Plain joining, so fullPath must start with a slash: "/S" and "/A" give "/S/A", whereas
        // "A" would give "/SA".
        row.setLocalPath(syncPath + fullPath);
        row.isDir = static_cast<std::int32_t>(numberOf(entry, kIsFolderKey));
        row.syncInfoType = static_cast<std::int64_t>(numberOf(entry, kSyncTypeKey));
        row.resourceKey = textOrEmpty(entry, kResourceKeyKey);
        row.lastTime = numberOf(entry, kLastTimeKey);
        row.topic = textOrEmpty(entry, kTopicKey);
        row.sharedFolderId = textOrEmpty(entry, kSharedFolderIdKey);
        rows.push_back(std::move(row));
    }
    return rows;
}

void YVCoreSyncController::updateLocalSyncPathListInDB(std::vector<YVLocalSyncInfo>& rows)
{
    std::lock_guard lock(lock_);
    const auto db = selectionDatabase();
    for (auto& row : rows) {
        const auto number = db ? db->addConfigInfo(row) : std::nullopt;
        std::int32_t syncNo = 0;
        if (number) {
            try {
                // The database hands its number back as text: "17" becomes 17. No database, a
                // failed insert or a text that is no number leaves 0.
                syncNo = static_cast<std::int32_t>(std::stol(*number));
            } catch (const std::exception&) {
                syncNo = 0;
            }
        }
        row.setID(syncNo);
    }
}

// An absent list or root does nothing. Each path is taken relative to the root, with or without
// slashes at its ends, and goes to the Trash together with its file records.
void YVCoreSyncController::deleteCanceledSyncFiles(const std::optional<std::vector<std::string>>& list,
                                                   const std::optional<std::string>& rootPath)
{
    if (!list || !rootPath)
        return;
    const auto db = selectionDatabase();
    const auto removeItem = [&](const std::string& relative, const std::string& fullPath, bool isFolder) {
        updateAppMainMenuState(3);
        // Disk first, records second: a folder that could not be trashed keeps its records, so the
        // two still agree.
        if (!YVFileManager::trashFileAtPath(fullPath))
            return;
        if (!db || !db->deleteItemFromFileInfoWithPath(relative, isFolder))
            YVLogError(YVLogCategoryChangeSyncConfig, "delete db file data failed with parent path : {}", relative);
        YVLogInfo(YVLogCategoryChangeSyncConfig, "trash path success: {}", fullPath);
    };
    for (const auto& path : *list) {
        if (path.empty())
            continue;
        const std::string relative = relativeForm(path);
        const std::string fullPath = YVPathText::appendingPathComponent(*rootPath, relative);
        if (relative.substr(1) != YVSharedFolderName) {
            // Whether the item is a folder is found out before the call, since after the move to
            // the Trash there is nothing left to look at.
            removeItem(relative, fullPath, isDirectoryAt(fullPath));
            continue;
        }
        // The shared root itself stays: only the shared folders that have file records go.
        std::vector<std::string> children;
        std::error_code error;
        // The names are collected before anything is trashed, so the folder does not change under
        // the iterator. With the error code a missing or unreadable shared root ends the loop
        // instead of throwing.
        for (std::filesystem::directory_iterator it(fullPath, error), end; !error && it != end; it.increment(error)) {
            if (isDirectoryAt(it->path().string()))
                children.push_back(it->path().filename().string());
        }
        for (const auto& child : children) {
            std::string childRelative = "/";
            childRelative.append(YVSharedFolderName).append("/").append(child);
            if (db && db->queryItemRelativePathFromFileInformationDB(childRelative))
                removeItem(childRelative, YVPathText::appendingPathComponent(fullPath, child), true);
        }
    }
    // An empty list leaves the root folders alone too, even those that happen to be empty.
    if (!list->empty())
        checkAndDeleteRootFolder();
}

void YVCoreSyncController::checkAndDeleteRootFolder()
{
    const std::string rootPath = syncEngine().rootPath();
    // An empty root would turn the names below into paths outside any sync root.
    if (rootPath.empty())
        return;
    for (const auto name : kRootFolders) {
        const std::string folder = YVPathText::appendingPathComponent(rootPath, name);
        if (isDirectoryAt(folder) && YVCommonTool::isEmptyFolder(folder))
            YVFileManager::trashFileAtPath(folder);
    }
}

// A folder that cannot be created is logged and the remaining rows still get theirs.
void YVCoreSyncController::createFolderWithSyncList(const std::vector<YVLocalSyncInfo>& rows)
{
    const std::string syncPath = YVPreferences::getLocationSyncRootPath();
    for (const auto& row : rows) {
        const std::string folder = folderOfRow(row);
        if (!YVFileOperation::createDirectoryAndIcon(folder, syncPath))
            YVLogError(YVLogCategoryChangeSyncConfig, "create folder of sync setting failed: {}", folder);
    }
}

void YVCoreSyncController::deleteOriginRootFolder()
{
    auto& user = YVUserInfo::singleUserInfo();
    const auto former = user.removeURL();
    if (!former)
        return;
    // Cleared before the checks below, so each former root is handled once; one that is kept or
    // fails to move is not tried again by a later call.
    user.setRemoveURL(std::nullopt);
    const std::string syncPath = YVPreferences::getLocationSyncRootPath();
    // The sync root in use is never removed with a former one that holds it.
    const auto relation = YVCommonDef::comparePath(syncPath, *former);
    // With the former root "/D/A" and the root in use "/D/A/B", trashing the former would take the
    // current one along, so it stays. The same holds when both are the same path.
    if (!syncPath.empty() && (relation == YVCommonDef::kSamePath || relation == YVCommonDef::kPathInsideBase)) {
        YVLogError(YVLogCategoryChangeSyncConfig, "former sync root {} holds the sync root {}, kept", *former,
                   syncPath);
        return;
    }
    // Moved to the Trash, not deleted: it may hold what was never uploaded. Writable again, so that the
    // Trash can be emptied.
    if (existsAt(*former))
        YVRootFolderWriteAccess::releaseRootFolders(*former);
    if (existsAt(*former) && !YVFileManager::trashFileAtPath(*former))
        YVLogError(YVLogCategoryChangeSyncConfig, "former sync root not moved to the Trash: {}", *former);
}

// Returns whether a chosen folder was gone. launchSyncEngine calls it without a completion, for
// its effect on removedFolderRowsRemain_.
bool YVCoreSyncController::checkRootFolderMissing(const std::function<void(YVSyncTarget, bool)>& completion)
{
    auto found = YVSyncTarget::Unknown;
    bool missing = false;
    bool rowsRemain = false;
    // A copy of the settings, so deleting rows in the loop does not disturb the iteration.
    const auto rows = YVSyncDataBaseMgr::getSyncSettingList().value_or(std::vector<YVLocalSyncInfo>{});
    const auto db = selectionDatabase();
    const std::string myDrive =
        YVPathText::appendingPathComponent(YVPreferences::getLocationSyncRootPath(), YVMyDriveFolderName);
    for (const auto& row : rows) {
        const std::string path = pathToCheck(row);
        if (existsAt(path))
            continue;
        // A missing personal item counts only when the whole personal root is gone; while that
        // root exists the row is left as it is.
        if (static_cast<YVSyncTarget>(row.syncInfoType) == YVSyncTarget::Personal && existsAt(myDrive))
            continue;
        // The first missing row decides the target that is reported; later ones are still removed
        // but do not change it.
        if (found == YVSyncTarget::Unknown)
            found = static_cast<YVSyncTarget>(row.syncInfoType);
        YVLogWarn(YVLogCategorySyncControl, "root folder missing!\npath: {}\nsyncList: {}", path, describeRows(rows));
        missing = true;
        // The setting row goes only after its file records: records left without their row would read as
        // local deletions once the folder is chosen again. A row kept here is retried by the next start.
        if (!db || !db->deleteItemFromFileInfoWithPath(row.serverPath(), row.isDir != 0)) {
            YVLogFatal(YVLogCategorySyncControl,
                       "LocalDataBase Delete Failed, it will lead to files be deleted, when re-login: {}",
                       row.localPath());
            rowsRemain = true;
            continue;
        }
        db->remveConfigInfo(row.syncNo());
    }
    // Overwritten by each run, so a run that removes the records of every missing folder clears
    // the flag, and launchSyncEngine may start again.
    removedFolderRowsRemain_ = rowsRemain;
    // The cached list and the engine's drop the rows that went.
    if (missing)
        reloadSyncConfig();
    // Called after the reload, and also when nothing was missing, then with Unknown and false.
    if (completion)
        completion(found, missing);
    return missing;
}

// Removes the setting rows of both targets, refreshes the cached list, and only then trashes the
// folders. The personal root goes as a whole; of the shared root only the folders with file
// records go, and the root itself follows if that leaves it empty.
void YVCoreSyncController::removePrivateFolder()
{
    YVLogWarn(YVLogCategorySyncControl, "removePrivateFolder");
    if (const auto db = selectionDatabase()) {
        for (const auto target : {YVSyncTarget::Personal, YVSyncTarget::Share}) {
            const auto rows = db->getConfigInfoListWithTarget(static_cast<std::int64_t>(target));
            for (const auto& row : rows.value_or(std::vector<YVLocalSyncInfo>{}))
                db->removeConfigInfo(row);
        }
    }
    YVSyncDataBaseMgr::shareManager().reloadSyncConfig();
    deleteCanceledSyncFiles(std::vector<std::string>{std::string(YVMyDriveFolderName), std::string(YVSharedFolderName)},
                            YVPreferences::getLocationSyncRootPath());
}
