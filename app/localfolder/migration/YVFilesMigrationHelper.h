#pragma once

#include "app/database/YVFileInformationDB.h"
#include "app/database/YVLocalSyncInfo.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The migrations of an older sync-root layout, run after a login once the user's database is open.
//
// Personal files: the user's own items that stood directly in the sync root move into "My Drive.localized",
// each with one move that never replaces, and the rows of each item are rewritten in one transaction
// right after its move, so a run that stops part-way (a clash, a crash, a quit) is finished by the next
// login without rewriting a row twice.
//
// Shared folders: share folders named by their plain name are renamed to their share id name and the
// configuration and file rows follow, in four persisted steps ("<last user name>-shareMigrateStep" in
// the user defaults) so an interrupted run resumes where it stopped. What cannot be migrated becomes a
// failed item with code 113. The check asks the server on its caller's thread, so the shell must not
// call it on the main thread; the migration itself runs on a background queue.
//
// Class operations; they take no lock of their own and rely on the database's.
class YVFilesMigrationHelper
{
public:
    using Records = std::map<std::string, nlohmann::json>;
    // Total count, completed count.
    using ProgressBlock = std::function<void(std::int64_t total, std::int64_t completed)>;
    using CompleteBlock = std::function<void(bool success)>;

    static constexpr std::int64_t kMigrateFailCode = 113;
    static constexpr const char* kStepKeySuffix = "-shareMigrateStep";

    struct LocalShareFolders
    {
        // Relative paths of the entries of the shares folder with exactly one file row, and with more.
        std::vector<std::string> sharenormalfolders;
        std::vector<std::string> sharesamefolders;
    };

    // ---- Personal files ----
    // Runs the personal migration when it is due; NO only when it was due and failed.
    static bool startMigrationFileTask();
    static bool migrationPersonalFiles(const std::optional<std::string>& syncRoot);
    static bool createPersonalRootFolder(const std::string& syncRoot);
    // Moves every entry but the special names; the first failed move ends the walk with NO.
    static bool migrationSubfiles(const std::optional<std::string>& source, const std::optional<std::string>& to);
    static bool migrationItem(const std::string& item, const std::string& to);
    static bool isSpecialFolder(const std::string& name);

    // ---- Shared folders ----
    static bool checkShareFolderNeedMigrate();
    static bool startMigrateShareFolder(const ProgressBlock& progress, const CompleteBlock& complete);
    static std::int64_t getShareMigrateStepInfo();
    static void saveShareMigarteStepInfo(std::int64_t step);

    static bool ifShouldMigrateData(const std::vector<YVFileInformationDB>& shareRoots, const Records& serverData);
    static LocalShareFolders foldersUnderSharedFromLocal();
    // The server records of the selected shares, by resource key; each also enters the share map.
    static Records foldersUnderSharedFromServer(const std::vector<YVLocalSyncInfo>& syncs);
    // The same records by owner id followed by share number.
    static Records getServerShareFoldersMaps(const Records& records);

    static std::optional<std::string> getNewLocalPath(const std::string& path, const std::string& shareIdName);
    static std::optional<std::string> getNewRelativePath(const std::string& path, const std::string& shareIdName);
    static std::string getOldServerPath(const std::string& relativePath, const std::string& shareId);
    static bool localFolderHasAlreadyMigrated(const std::string& folder);
    static bool dataHasAlreadyMigrated(const std::string& path, const std::string& shareIdName);

    static bool migrateSharedFolders(const std::vector<std::string>& relativePaths, const Records& ownerShares);
    static void checkMoveSubItems(const std::string& oldFolder, const std::string& toNewPath);
    static bool migrateLocalSyncDBDatas(const Records& serverData, const std::vector<YVFileInformationDB>& shareRoots);
    static void migrateSyncsOfServerPath(const std::string& oldServerPath, const std::string& shareIdName,
                                         const std::string& shareFolderId);
    static bool migrateFileInfoDBDatas(const Records& serverData, const std::vector<YVFileInformationDB>& shareRoots,
                                       const std::function<void()>& progressBlock);
    static void migrateSubItemsOfFileInfo(const YVFileInformationDB& shareRoot, const std::string& shareIdName);

    static void addMigrateFailInfo(const YVFileInformationDB& row);
    static void migrateDBDatasFail(const std::string& oldRelativePath, const std::string& shareIdName);
    static void migrateLocalFilesFail(const std::string& relativePath);
    static void clearFailDBDatas(const std::string& relativePath);
};
