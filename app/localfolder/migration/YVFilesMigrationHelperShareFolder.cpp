// The shared-folder migration.

#include "app/database/YVDBManager.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/foundation/YVCommonData.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVSyncRootLayout.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/localfolder/migration/YVFilesMigrationHelper.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/synctree/YVFileMemberShare.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVTreeNodeServices.h"
#include "platform/files/TreeMove.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kShareTarget = 1;
// A stored step names the phase that has begun, not one that has ended: it is saved before the
// phase does its work, so a run stopped inside a phase repeats that phase. Only kStepDone stands
// for finished work. The numbers persist in the user defaults, so renumbering them would make a
// stored step resume at the wrong phase.
constexpr std::int64_t kStepLocalFolders = 1;
constexpr std::int64_t kStepSyncConfigs = 2;
constexpr std::int64_t kStepFileRows = 3;
constexpr std::int64_t kStepDone = 4;
constexpr std::uint16_t kFailedBadge = 16;
// Relative to the sync root with a leading slash, the form in which file rows keep their paths.
// Appending it to the sync root therefore needs no separator.
const std::string kSharedRoot = "/" + std::string(YVSharedFolderName);

using Rows = std::vector<YVFileInformationDB>;

// Rows hold decomposed text while names read from disk may be composed ("é" as one code point or
// as "e" plus an accent). Comparisons of names go through this, or equal names would differ byte
// for byte.
std::string nfd(std::string_view text)
{
    return YVUnicodeText::decomposed(text);
}

// The last path component is not followed when it is a symbolic link, so a dangling link still
// counts as an entry that occupies its name.
bool entryExistsAt(const std::string& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// The names are gathered before the caller acts on them, because renaming entries during a
// directory walk may make the walk skip or repeat some. A folder that cannot be read gives an
// empty list, and an error part-way ends the list early. The order is unspecified.
std::vector<std::string> entriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    return names;
}

std::string syncRoot()
{
    return YVPreferences::getLocationSyncRootPath();
}

std::shared_ptr<YVDBMgr> database()
{
    return YVSyncDataBaseMgr::shareManager().getDBMgr();
}

bool databaseOpen()
{
    return YVDBManager::shareManager().dbIsOpen();
}

// Numbers may come as numbers or as text.
std::string textOf(const nlohmann::json& record, const char* key)
{
    if (!record.is_object())
        return {};
    const auto it = record.find(key);
    if (it == record.end())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number_integer())
        return std::to_string(it->get<std::int64_t>());
    // A floating-point number loses its fraction, so 12.0 gives "12" and matches the same id sent
    // as an integer. Other types, null included, end as empty text, which callers treat as absent.
    if (it->is_number())
        return std::to_string(static_cast<std::int64_t>(it->get<double>()));
    return {};
}

// The result refers either into the given record or to the static empty object, so it must not
// outlive the record. Returning an empty object lets callers read keys without testing for a
// missing member.
const nlohmann::json& memberShareOf(const nlohmann::json& record)
{
    static const nlohmann::json none = nlohmann::json::object();
    if (!record.is_object())
        return none;
    const auto it = record.find("memberShare");
    return it != record.end() && it->is_object() ? *it : none;
}

// The share's local folder name from the share map, or nothing.
std::optional<std::string> shareIdNameOf(const nlohmann::json& record)
{
    // The share map is filled by foldersUnderSharedFromServer, so that has to run before a name
    // can be relied on here.
    return YVCommonData::sharedInstance().getShareIdAndNameWithShareID(YVCommonData::getShareIDWithDic(record));
}

// The pointer refers into the map and is valid only as long as the map keeps that entry; null
// means the key has no record.
const nlohmann::json* recordFor(const YVFilesMigrationHelper::Records& records, const std::string& key)
{
    const auto it = records.find(key);
    return it == records.end() ? nullptr : &it->second;
}

// NSString-style components: a leading "/" is a component of its own.
std::string joinComponents(const std::vector<std::string>& parts)
{
    std::string path;
    for (const auto& part : parts) {
        if (part == "/") {
            // Only a leading "/" is written out. One found later, as a trailing slash may produce,
            // is dropped: "/", "A", "B", "/" gives "/A/B".
            if (path.empty())
                path = "/";
            continue;
        }
        if (!path.empty() && path.back() != '/')
            path += '/';
        path += part;
    }
    return path;
}

std::string describe(const std::optional<std::vector<YVLocalSyncInfo>>& rows)
{
    std::string text;
    for (const auto& row : rows.value_or(std::vector<YVLocalSyncInfo>{}))
        text += row.description();
    return text;
}

std::string describe(const std::optional<Rows>& rows)
{
    std::string text;
    for (const auto& row : rows.value_or(Rows{}))
        text += row.description();
    return text;
}

// Selects the rows standing directly in the shares folder, one level below it. Without a database
// the result is empty, which looks the same as having no shares.
Rows shareRootRows()
{
    const auto facade = database();
    return facade ? facade->getItemsWithParentPathFromFileInformationDB(kSharedRoot).value_or(Rows{}) : Rows{};
}

// Writes rows in place by their ids (a rewritten path must not add a second row).
bool storeRow(const YVFileInformationDB& row)
{
    const auto facade = database();
    return facade && facade->updateRowsById({row}, {});
}

bool storeSync(const YVLocalSyncInfo& sync)
{
    const auto facade = database();
    return facade && facade->updateRowsById({}, {sync});
}

} // namespace

// ---- Step number ----

std::int64_t YVFilesMigrationHelper::getShareMigrateStepInfo()
{
    // With no known user there is no key to read, and 0 makes the migration start from its first
    // phase. The save below does nothing in that case, so progress is not kept.
    const std::string user = YVPreferences::lastUsername();
    if (user.empty())
        return 0;
    return YVUserDefaults::integerForKey(user + kStepKeySuffix);
}

void YVFilesMigrationHelper::saveShareMigarteStepInfo(std::int64_t step)
{
    const std::string user = YVPreferences::lastUsername();
    if (user.empty())
        return;
    // Each write replaces the defaults file at once.
    YVUserDefaults::setObject(user + kStepKeySuffix, step);
}

// ---- Check ----

bool YVFilesMigrationHelper::checkShareFolderNeedMigrate()
{
    const auto root = YVPreferences::getUrlFormatRootDirectory();
    if (!root || root->empty() || !entryExistsAt(*root)) {
        // The listing of the parent folder shows in the log whether the root was renamed or moved
        // away.
        if (root && !root->empty()) {
            std::string entries;
            for (const auto& name : entriesOf(YVPathText::deletingLastPathComponent(*root)))
                entries += name + "\n";
            YVLogLocal(YVLogCategoryFileMigration, "{}", entries);
        }
        YVLogInfo(YVLogCategoryFileMigration,
                  "sync locationpath is missing with last username：{} syncLocationpath：{}",
                  YVPreferences::lastUsername(), root.value_or(""));
        return false;
    }
    // The cheap local tests come first, so the server is asked only when a shares folder, at least
    // one configured share and an unfinished step are all present.
    if (!entryExistsAt(YVPathText::appendingPathComponent(*root, YVSharedFolderName)))
        return false;
    const auto facade = database();
    const auto syncs = facade ? facade->getConfigInfoListWithTarget(kShareTarget) : std::nullopt;
    if (!syncs || syncs->empty() || getShareMigrateStepInfo() >= kStepDone)
        return false;
    const auto serverData = foldersUnderSharedFromServer(*syncs);
    const bool need = ifShouldMigrateData(shareRootRows(), serverData);
    // Recording the end here makes the next check return at the step test above, without another
    // server request.
    if (!need)
        saveShareMigarteStepInfo(kStepDone);
    return need;
}

bool YVFilesMigrationHelper::ifShouldMigrateData(const std::vector<YVFileInformationDB>& shareRoots,
                                                 const Records& serverData)
{
    // The walk stops at the first share that still has its plain name, so failed items are added
    // only for the unmatched rows met before it. A share whose name is not in the share map passes
    // an empty name, which counts as migrated and does not trigger a run.
    for (const auto& row : shareRoots) {
        const auto* record = recordFor(serverData, row.resourceKey);
        if (!record) {
            addMigrateFailInfo(row);
            continue;
        }
        if (!dataHasAlreadyMigrated(row.relativePath(), shareIdNameOf(*record).value_or("")))
            return true;
    }
    return false;
}

// ---- Local and server facts ----

YVFilesMigrationHelper::LocalShareFolders YVFilesMigrationHelper::foldersUnderSharedFromLocal()
{
    LocalShareFolders folders;
    const auto facade = database();
    if (!facade)
        return folders;
    const std::string sharesFolder = YVPathText::appendingPathComponent(syncRoot(), YVSharedFolderName);
    for (const auto& name : entriesOf(sharesFolder)) {
        if (YVCommonTool::isIgnoreSyncFile(name))
            continue;
        const std::string relative = kSharedRoot + "/" + name;
        // The row lookup uses the decomposed path, but the lists keep the name as read from disk,
        // since migrateSharedFolders appends it to the sync root to reach the real folder. An
        // entry without rows enters neither list.
        const size_t rows = facade->getFilesFromFileInfoDBWithRelative(nfd(relative)).value_or(Rows{}).size();
        if (rows == 1)
            folders.sharenormalfolders.push_back(relative);
        else if (rows > 1)
            folders.sharesamefolders.push_back(relative);
    }
    return folders;
}

YVFilesMigrationHelper::Records
YVFilesMigrationHelper::foldersUnderSharedFromServer(const std::vector<YVLocalSyncInfo>& syncs)
{
    Records records;
    const auto list = YVServerDataModel::getSharedFolderStateList(syncs);
    if (!list.is_array())
        return records;
    for (const auto& record : list) {
        const std::string key = textOf(record, "resourceKey");
        if (key.empty())
            continue;
        // Besides building the result, this registers the share, which is what later lets
        // shareIdNameOf find its local name. Records without a resource key are left out of both.
        // If two records share a key, the later one wins.
        YVCommonData::sharedInstance().addShareDataWithDic(record);
        records[key] = record;
    }
    return records;
}

YVFilesMigrationHelper::Records YVFilesMigrationHelper::getServerShareFoldersMaps(const Records& records)
{
    Records owners;
    for (const auto& [key, record] : records) {
        const auto& member = memberShareOf(record);
        // Owner "42" with share number 7 gives the key "427". migrateSharedFolders builds its key
        // from the property stored on the local folder in the same order and without a separator,
        // so the two must change together. A record with neither value lands under the empty key,
        // which is not looked up.
        owners[textOf(member, "ownerId") + textOf(member, "shareNo")] = record;
    }
    return owners;
}

// ---- Path rules ----

std::optional<std::string> YVFilesMigrationHelper::getNewRelativePath(const std::string& path,
                                                                      const std::string& shareIdName)
{
    if (path.empty())
        return std::nullopt;
    auto parts = YVPathText::pathComponents(path);
    if (parts.size() <= 2 || parts[0] != "/" || nfd(parts[1]) != nfd(YVSharedFolderName))
        return path;
    parts[2] = shareIdName;
    std::string rewritten = joinComponents(parts);
    return rewritten;
}

// Cuts the sync root off, lets getNewRelativePath swap the share component, and puts the root
// back. This relies on the root having no trailing slash, since the remainder must begin with "/"
// to be recognised. A path outside the root is returned as it came.
std::optional<std::string> YVFilesMigrationHelper::getNewLocalPath(const std::string& path,
                                                                   const std::string& shareIdName)
{
    if (path.empty())
        return std::nullopt;
    std::string root = syncRoot();
    std::string full = path;
    // Rows keep their paths decomposed.
    if (!root.empty() && !full.starts_with(root)) {
        // Both sides are converted together, so the length of the root still fits the path it is
        // cut from. The result is then decomposed too.
        root = nfd(root);
        full = nfd(full);
    }
    if (root.empty() || !full.starts_with(root))
        return path;
    // A sibling folder whose name merely begins with the root's, such as the root plus "2", passes
    // the prefix test, but its remainder starts with "2" instead of "/" and is therefore not
    // rewritten.
    const auto relative = getNewRelativePath(full.substr(root.size()), shareIdName);
    return relative ? root + *relative : path;
}

std::string YVFilesMigrationHelper::getOldServerPath(const std::string& relativePath, const std::string& shareId)
{
    const auto name = YVCommonData::sharedInstance().getShareIdAndNameWithShareID(shareId);
    if (!name || name->empty() || !nfd(relativePath).ends_with(nfd(*name)))
        return relativePath;
    const std::string plain = name->substr(0, name->rfind('@'));
    return YVPathText::appendingPathComponent(YVPathText::deletingLastPathComponent(relativePath), plain);
}

// The name alone is not enough, since a plain folder may also end in "localized"; the entry inside
// the folder must exist as well.
bool YVFilesMigrationHelper::localFolderHasAlreadyMigrated(const std::string& folder)
{
    return entryExistsAt(YVPathText::appendingPathComponent(folder, YVLocalizedFolderName)) && folder.ends_with("localized");
}

bool YVFilesMigrationHelper::dataHasAlreadyMigrated(const std::string& path, const std::string& shareIdName)
{
    const auto parts = YVPathText::pathComponents(path);
    // Paths below a share are judged by the share component alone, so a file's own name cannot
    // decide. With three components or fewer the whole path is tested, which for a share root
    // comes down to its last component.
    const std::string tested = parts.size() >= 4 ? parts[2] : path;
    const auto at = shareIdName.rfind('@');
    const std::string suffix = at == std::string::npos ? shareIdName : shareIdName.substr(at + 1);
    return nfd(tested).ends_with(nfd(suffix));
}

// ---- Migration ----

bool YVFilesMigrationHelper::startMigrateShareFolder(const ProgressBlock& progress, const CompleteBlock& complete)
{
    const auto report = [&](std::int64_t total, std::int64_t completed) {
        if (progress)
            progress(total, completed);
    };
    const auto finish = [&](bool success) {
        if (complete)
            complete(success);
        return success;
    };
    const auto facade = database();
    const auto syncs = facade
                           ? facade->getConfigInfoListWithTarget(kShareTarget).value_or(std::vector<YVLocalSyncInfo>{})
                           : std::vector<YVLocalSyncInfo>{};
    const std::int64_t step = getShareMigrateStepInfo();
    const auto local = foldersUnderSharedFromLocal();
    const auto serverData = foldersUnderSharedFromServer(syncs);
    // Read once, before anything is rewritten, so the later phases work from the same list of
    // share roots with the paths they had at the start.
    const auto shareRoots = shareRootRows();
    // The two extra units stand for the folder and configuration phases; each share root is one
    // more. With 3 roots the total is 5, and the file phase begins at 2.
    const auto total = static_cast<std::int64_t>(shareRoots.size()) + 2;
    std::int64_t completed = 0;
    YVLogInfo(YVLogCategoryFileMigration, "start migrate shareFolder totalCount {}", total);

    if (step < kStepSyncConfigs) {
        report(total, completed);
        saveShareMigarteStepInfo(kStepLocalFolders);
        // Folders whose path has several rows are left as they are.
        if (!local.sharenormalfolders.empty() &&
            !migrateSharedFolders(local.sharenormalfolders, getServerShareFoldersMaps(serverData)))
            return finish(false);
    }
    // Counted even when the phase was skipped, so a resumed run continues at the matching position
    // instead of at zero.
    ++completed;
    YVLogInfo(YVLogCategoryFileMigration, "migrate local files success！ start migrate DBSync");

    if (step < kStepFileRows) {
        report(total, completed);
        saveShareMigarteStepInfo(kStepSyncConfigs);
        const bool migrated = migrateLocalSyncDBDatas(serverData, shareRoots);
        // Reloaded before the result is looked at, because a failed phase may already have
        // rewritten or removed some rows and the cached configuration must not keep the old ones.
        YVSyncDataBaseMgr::shareManager().reloadSyncConfig();
        if (!migrated)
            return finish(false);
    }
    ++completed;
    YVLogInfo(YVLogCategoryFileMigration, "migrate DBSync success！ start migrate DBInfo");

    if (step < kStepDone) {
        report(total, completed);
        saveShareMigarteStepInfo(kStepFileRows);
        // Roots without a server record do not call the block, so the end is told by the
        // completion call and not by the count reaching the total.
        if (!migrateFileInfoDBDatas(serverData, shareRoots, [&] { report(total, ++completed); }))
            return finish(false);
    }
    YVLogInfo(YVLogCategoryFileMigration, "migrate DBInfo success！ migrate complete");
    saveShareMigarteStepInfo(kStepDone);
    return finish(true);
}

bool YVFilesMigrationHelper::migrateSharedFolders(const std::vector<std::string>& relativePaths,
                                                  const Records& ownerShares)
{
    // Without server records no folder can be matched. Failing here keeps the stored step in this
    // phase, while a single folder that cannot be matched below is merely passed over.
    if (ownerShares.empty())
        return false;
    const std::string root = syncRoot();
    for (const auto& relative : relativePaths) {
        const std::string folder = root + relative;
        if (!entryExistsAt(folder) || localFolderHasAlreadyMigrated(folder))
            continue;
        // The folder is identified by the share property stored on it, not by its name, since
        // plain names do not say which owner a share belongs to.
        const auto property = YVSharePropertyHelper::getShareProperty(folder);
        std::optional<YVFileMemberShare> member;
        if (property)
            member = property->memberShare();
        std::string key;
        if (member)
            key = member->ownerId().value_or("") + (member->shareNo() ? std::to_string(*member->shareNo()) : "");
        const auto* record = key.empty() ? nullptr : recordFor(ownerShares, key);
        if (!record || record->empty())
            continue;
        const auto name = shareIdNameOf(*record);
        const auto newFolder = name ? getNewLocalPath(folder, *name) : std::nullopt;
        if (!newFolder || *newFolder == folder)
            continue;
        platform::renameNoReplace(folder, *newFolder);
        // Success is judged by whether the old folder is gone. If it is still there, for instance
        // because the new name is taken and the move does not replace, its entries are moved one
        // by one into the new folder.
        if (entryExistsAt(folder)) {
            YVLogError(YVLogCategoryFileMigration, "migrate local folder fail：{} TO {}", folder, *newFolder);
            checkMoveSubItems(folder, *newFolder);
        } else {
            YVLogInfo(YVLogCategoryFileMigration, "migrate local folder success：{} TO {}", folder, *newFolder);
        }
        YVCommonTool::createShareLocalConfigFile(*newFolder);
    }
    return true;
}

// Works one level deep: a subfolder moves as a whole or not at all, and is not merged with one of
// the same name. The old folder itself is not removed, so entries that clash remain reachable in
// it.
void YVFilesMigrationHelper::checkMoveSubItems(const std::string& oldFolder, const std::string& toNewPath)
{
    if (oldFolder.empty() || toNewPath.empty() || !entryExistsAt(oldFolder))
        return;
    const std::string root = syncRoot();
    for (const auto& name : entriesOf(oldFolder)) {
        const std::string from = YVPathText::appendingPathComponent(oldFolder, name);
        const std::string to = YVPathText::appendingPathComponent(toNewPath, name);
        // A taken name stays where it is.
        if (entryExistsAt(to))
            continue;
        platform::renameNoReplace(from, to);
        if (!entryExistsAt(from))
            continue;
        // Cutting the root off leaves the leading slash, which gives the relative form the rows
        // use.
        migrateLocalFilesFail(from.starts_with(root) ? from.substr(root.size()) : from);
        YVLogError(YVLogCategoryFileMigration, "migrate data fail with oldsubpath {} newsubpath {}", from, to);
    }
}

bool YVFilesMigrationHelper::migrateLocalSyncDBDatas(const Records& serverData,
                                                     const std::vector<YVFileInformationDB>& shareRoots)
{
    // An empty list also results from a missing database, so it is reported as failure and the
    // step is not advanced.
    if (shareRoots.empty())
        return false;
    for (const auto& row : shareRoots) {
        if (!databaseOpen())
            return false;
        const auto* record = recordFor(serverData, row.resourceKey);
        if (!record)
            continue;
        const std::string shareId = YVCommonData::getShareIDWithDic(*record);
        const std::string name = shareIdNameOf(*record).value_or("");
        const std::string folderId = textOf(memberShareOf(*record), "sharedFolderId");
        // The failure of one share is handled inside the call and does not stop the others; only a
        // closed database ends the phase.
        migrateSyncsOfServerPath(getOldServerPath(row.relativePath(), shareId), name, folderId);
    }
    return true;
}

void YVFilesMigrationHelper::migrateSyncsOfServerPath(const std::string& oldServerPath, const std::string& shareIdName,
                                                      const std::string& shareFolderId)
{
    const auto facade = database();
    if (!facade)
        return;
    // Takes a copy, so the caller's row keeps its old values. Empty paths give no new path and
    // stay as they are. When the store fails, the share's rows are removed by migrateDBDatasFail,
    // and false tells the loop not to go on rewriting rows from its now outdated list.
    const auto rewrite = [&](YVLocalSyncInfo sync, bool setFolderId) {
        const std::string before = sync.description();
        sync.setServerPath(getNewRelativePath(sync.serverPath(), shareIdName).value_or(sync.serverPath()));
        sync.setLocalPath(getNewLocalPath(sync.localPath(), shareIdName).value_or(sync.localPath()));
        if (setFolderId)
            sync.sharedFolderId = shareFolderId;
        if (storeSync(sync))
            return true;
        YVLogInfo(YVLogCategoryFileMigration,
                  "migrate fail tbn_sync_conf_local_info with data：{} and the serverPath： {}", before, oldServerPath);
        migrateDBDatasFail(oldServerPath, shareIdName);
        return false;
    };
    for (const auto& sync :
         facade->getConfigInfosLikeServerPath(oldServerPath).value_or(std::vector<YVLocalSyncInfo>{})) {
        if (!databaseOpen())
            return;
        // Rows already carrying a folder id or the new name are passed over, which makes repeating
        // the phase harmless to rows done earlier.
        if (!sync.sharedFolderId.empty() || dataHasAlreadyMigrated(sync.serverPath(), shareIdName))
            continue;
        if (!rewrite(sync, true))
            return;
    }
    if (dataHasAlreadyMigrated(oldServerPath, shareIdName))
        return;
    // The configuration of the share path itself is looked up separately and has only its paths
    // rewritten; its folder id is left untouched.
    if (const auto sync = facade->getConfigInfoWithFileServerPath(oldServerPath))
        rewrite(*sync, false);
}

bool YVFilesMigrationHelper::migrateFileInfoDBDatas(const Records& serverData,
                                                    const std::vector<YVFileInformationDB>& shareRoots,
                                                    const std::function<void()>& progressBlock)
{
    for (const auto& row : shareRoots) {
        if (!databaseOpen())
            return false;
        const auto* record = recordFor(serverData, row.resourceKey);
        if (!record)
            continue;
        const std::string name = shareIdNameOf(*record).value_or("");
        // A share already done still counts as progress. A store failure inside the call ends only
        // that share, so the remaining ones are still migrated.
        if (!dataHasAlreadyMigrated(row.relativePath(), name))
            migrateSubItemsOfFileInfo(row, name);
        if (progressBlock)
            progressBlock();
    }
    return true;
}

void YVFilesMigrationHelper::migrateSubItemsOfFileInfo(const YVFileInformationDB& shareRoot,
                                                       const std::string& shareIdName)
{
    const auto facade = database();
    if (!facade)
        return;
    const YVFileInformationDB kept = shareRoot;
    const auto newPath = [&](const std::string& path) { return getNewRelativePath(path, shareIdName).value_or(path); };
    // Items inside the share are rewritten before its root row. The phase decides by the root's
    // path whether a share still needs work, so a run interrupted in this loop finds the old root
    // again and continues; rewriting the root first would leave the remaining items unvisited.
    for (auto row : facade->getItemsLikeParentPathFromFileInformationDB(kept.relativePath()).value_or(Rows{})) {
        if (!databaseOpen())
            return;
        if (dataHasAlreadyMigrated(row.relativePath(), shareIdName))
            continue;
        row.setRelativePath(newPath(row.relativePath()));
        row.setParentPath(newPath(row.parentPath()));
        if (!storeRow(row)) {
            YVLogInfo(YVLogCategoryFileMigration, "migrate fail tbn_file_info with data：{} and root data： {}",
                      row.description(), kept.description());
            migrateDBDatasFail(kept.relativePath(), shareIdName);
            return;
        }
    }
    if (dataHasAlreadyMigrated(kept.relativePath(), shareIdName))
        return;
    YVFileInformationDB root = kept;
    // The root's file name is its share component, so it changes along with the path. Its parent
    // is the shares folder, which keeps its name, so the parent path is not touched.
    root.setFileName(shareIdName);
    root.setRelativePath(newPath(kept.relativePath()));
    if (!storeRow(root)) {
        YVLogInfo(YVLogCategoryFileMigration, "migrate fail tbn_file_info with data：{} and the old data： {}",
                  root.description(), kept.description());
        migrateDBDatasFail(kept.relativePath(), shareIdName);
    }
}

// ---- Failure records ----

void YVFilesMigrationHelper::addMigrateFailInfo(const YVFileInformationDB& row)
{
    const auto facade = database();
    if (!facade)
        return;
    std::string path = row.relativePath();
    // A migrated share folder is recorded under its plain name.
    if (path.ends_with("localized"))
        path = path.substr(0, path.find('@'));
    YVFailItemInfo item;
    item.syncType = row.syncInfoType;
    item.errCode = static_cast<decltype(item.errCode)>(kMigrateFailCode);
    item.isDir = static_cast<std::int32_t>(row.isFolder);
    item.setLocalPath(YVPathText::appendingPathComponent(syncRoot(), path));
    item.setServerPath(path);
    item.resourceKey = row.resourceKey;
    item.fileNumber = row.systemFileNumber;
    facade->addFailItem(item);
    YVLogInfo(YVLogCategoryFileMigration, "add tbn_sync_failItem with data：{} and the fileInfo： {}",
              item.description(), row.description());
    YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(item.localPath(), kFailedBadge, false, false);
}

// Gives up on one share: it leaves a failed item and removes the share's rows. The item is built
// from the stored root row, so it has to be added before the rows are cleared.
void YVFilesMigrationHelper::migrateDBDatasFail(const std::string& oldRelativePath, const std::string& shareIdName)
{
    const std::string newRelativePath = getNewRelativePath(oldRelativePath, shareIdName).value_or(oldRelativePath);
    for (const auto& row : shareRootRows()) {
        // The failure can come before or after the root row was rewritten, so either path
        // identifies it. The stored path is already decomposed; only the arguments need
        // converting.
        if (row.relativePath() == nfd(oldRelativePath) || row.relativePath() == nfd(newRelativePath)) {
            addMigrateFailInfo(row);
            break;
        }
    }
    // A share that failed half-way can have rows under both names, so both are cleared.
    clearFailDBDatas(oldRelativePath);
    clearFailDBDatas(newRelativePath);
}

void YVFilesMigrationHelper::migrateLocalFilesFail(const std::string& relativePath)
{
    const auto facade = database();
    if (!facade)
        return;
    std::optional<YVFileInformationDB> last;
    // The query may return rows of other paths, so only an exact match is accepted; if several
    // match, the last one is recorded. The failed item is again added before the rows are deleted.
    for (const auto& row : facade->getFilesFromFileInfoDBWithRelative(relativePath).value_or(Rows{}))
        if (row.relativePath() == nfd(relativePath))
            last = row;
    if (last)
        addMigrateFailInfo(*last);
    clearFailDBDatas(relativePath);
}

// Removes database rows only; files on disk are not touched. File and configuration rows are each
// deleted in two goes, first those from the wider path query and then the one stored for exactly
// this path, if still there. The fetched rows are kept in locals so that the log can describe them
// after their deletion.
void YVFilesMigrationHelper::clearFailDBDatas(const std::string& relativePath)
{
    const auto facade = database();
    if (!facade)
        return;
    YVLogInfo(YVLogCategoryFileMigration, "start clear fail DB datas with relaticePath：{}", relativePath);
    const auto files = facade->getItemsLikeParentPathFromFileInformationDB(relativePath);
    for (const auto& row : files.value_or(Rows{}))
        facade->deleteItemFromFileInfo(row);
    const auto syncs = facade->getConfigInfosLikeServerPath(relativePath);
    for (const auto& sync : syncs.value_or(std::vector<YVLocalSyncInfo>{}))
        facade->removeConfigInfo(sync);
    const auto sync = facade->getConfigInfoWithFileServerPath(relativePath);
    if (sync)
        facade->removeConfigInfo(*sync);
    YVLogInfo(YVLogCategoryFileMigration, "delete syncs datas with list：{} and sync：{}", describe(syncs),
              sync ? sync->description() : std::string());
    const auto file = facade->queryItemRelativePathFromFileInformationDB(relativePath);
    if (file)
        facade->deleteItemFromFileInfo(*file);
    YVLogInfo(YVLogCategoryFileMigration, "delete files datas with list：{} and file：{}", describe(files),
              file ? file->description() : std::string());
}
