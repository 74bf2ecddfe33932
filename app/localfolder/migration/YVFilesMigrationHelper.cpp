// The personal-files migration.

#include "app/localfolder/migration/YVFilesMigrationHelper.h"

#include "app/database/YVDBManager.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/finder/YVFileOperation.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVRootFolderWriteAccess.h"
#include "app/foundation/YVSyncRootLayout.h"
#include "app/localfolder/YVFileExtraTool.h"
#include "app/logging/YVLog.h"
#include "platform/files/TreeMove.h"

#include <array>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kPersonalTarget = 0;

bool existsAt(const std::string& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

} // namespace

bool YVFilesMigrationHelper::startMigrationFileTask()
{
    const auto root = YVPreferences::getUrlFormatRootDirectory();
    if (!root || root->empty() || !existsAt(*root)) {
        YVPreferences::setMigrationPersonalFilesFlag(true);
        return true;
    }
    auto& manager = YVSyncDataBaseMgr::shareManager();
    const auto facade = manager.getDBMgr();
    // Without the user's database nothing tells whether items must move: the flag stays unset, so the
    // next login decides.
    if (!facade || !YVDBManager::shareManager().dbIsOpen())
        return true;
    const auto syncs = facade->getConfigInfoList();
    bool hasPersonal = false;
    for (const auto& sync : syncs.value_or(std::vector<YVLocalSyncInfo>{}))
        hasPersonal = hasPersonal || sync.syncInfoType == kPersonalTarget;
    if (!hasPersonal) {
        YVPreferences::setMigrationPersonalFilesFlag(true);
        return true;
    }
    if (YVPreferences::isAlreadyMigrationPersonalFiles())
        return true;
    if (!migrationPersonalFiles(root)) {
        YVLogError(YVLogCategoryFileMigration, "migrate personal folder failed, pop select new folder to sync");
        return false;
    }
    // Only once every item has moved: the rows of moved items were rewritten with their move, and these
    // rewrites skip rows already under the personal root. The reset comes after them, since a rewrite
    // writes whole configuration rows from the cache and would bring the old time back.
    manager.migrationSyncSettingConfigForPersonal();
    manager.migrationPersonalAllFileInfo();
    facade->setLastSyncTime(std::nullopt, true);
    facade->removeAllFailItems();
    manager.reloadSyncConfig();
    YVPreferences::setMigrationPersonalFilesFlag(true);
    YVRootFolderWriteAccess::withWriteAccess(*root, [&] {
        YVFileExtraTool::addSparsefileFlagKeyForFolder(*root);
        YVFileExtraTool::addPlacefolderRootfolderFlag(*root);
    });
    return true;
}

bool YVFilesMigrationHelper::migrationPersonalFiles(const std::optional<std::string>& syncRoot)
{
    if (!syncRoot)
        return false;
    // The sync root is kept read-only: "My Drive.localized" is made in it and the items leave it with its write
    // bit lifted (the owner's write bit binds every user but root).
    return YVRootFolderWriteAccess::withWriteAccess(*syncRoot, [&] {
        if (!createPersonalRootFolder(*syncRoot)) {
            YVLogError(YVLogCategoryFileMigration, "create personal root failed: {}", *syncRoot);
            return false;
        }
        if (!migrationSubfiles(syncRoot, YVPathText::appendingPathComponent(*syncRoot, YVMyDriveFolderName))) {
            YVLogError(YVLogCategoryFileMigration, "sub files migration failed: {}", *syncRoot);
            return false;
        }
        return true;
    });
}

bool YVFilesMigrationHelper::createPersonalRootFolder(const std::string& syncRoot)
{
    const std::string folder = YVPathText::appendingPathComponent(syncRoot, YVMyDriveFolderName);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(fs::symlink_status(folder, error))) {
        YVLogError(YVLogCategoryFileMigration, "createPersonalRootFolder failed!\npath: {}\nerror: {}", folder,
                   error ? error.message() : std::string("not a folder"));
        return false;
    }
    YVFileOperation::copyFolderLocalized(folder);
    return true;
}

bool YVFilesMigrationHelper::migrationSubfiles(const std::optional<std::string>& source,
                                               const std::optional<std::string>& to)
{
    if (!source || !to)
        return false;
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(*source, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    for (const auto& name : names) {
        if (isSpecialFolder(name))
            continue;
        if (!migrationItem(YVPathText::appendingPathComponent(*source, name), *to))
            return false;
        // The rows follow the item at once, so a later stop leaves no moved item with rows of its old place.
        YVSyncDataBaseMgr::shareManager().migrationPersonalItem(name);
    }
    return true;
}

bool YVFilesMigrationHelper::migrationItem(const std::string& item, const std::string& to)
{
    const std::string destination = YVPathText::appendingPathComponent(to, fs::path(item).filename().string());
    const auto status = platform::renameNoReplace(item, destination);
    if (!status) {
        YVLogError(YVLogCategoryFileMigration, "migrate failed!\nfrom: {}\nto: {}\nerror: {}", item, destination,
                   status.message);
        return false;
    }
    return true;
}

bool YVFilesMigrationHelper::isSpecialFolder(const std::string& name)
{
    static constexpr std::array<std::string_view, 4> kRootFolders = {YVMyDriveFolderName, YVSharedFolderName,
                                                                     YVGroupFolderName, YVPublicFolderName};
    if (name.starts_with('.'))
        return true;
    for (const auto root : kRootFolders)
        if (name == root)
            return true;
    return false;
}
