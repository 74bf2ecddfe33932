#pragma once

// The per-user facade of the sync database, created at each login for the user's login name and id.
// It decides and runs the one-time upgrade from the earlier layout, opens the shared YVDBManager on the
// user's database file and forwards every table operation the application needs, adding its own rules
// for new configuration rows, folder moves and failed items.
//
// Threads: creation, opening and the upgrade run on the login thread; the other operations on any
// thread, with the manager's thread safety.

#include "app/database/YVFailItemInfo.h"
#include "app/database/YVFileInformationDB.h"
#include "app/database/YVLocalSyncInfo.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class YVDBManager;

class YVDBMgr
{
public:
    using Date = std::chrono::system_clock::time_point;

    // The only upgrade marker ever written.
    static constexpr const char* kUpgradeVersion = "2.1.0";

    // initWithUser:withUserID: remembers the user, then opens the user's database.
    YVDBMgr(const std::string& userName, const std::optional<std::string>& userId);

    void openDB();
    void closeDB();
    static bool needUpgradeDatabase();
    bool upgradeDatabase();
    // "<database user name>.dbUpgradeVersion"
    static std::string dbUpgradeVersionKey();
    // The login name of the last facade created with a non-empty name.
    static std::string databaseUserName();

    const std::string& userName() const { return mUserName; }
    // The open database's file; empty while none is open.
    std::string databasePath() const;

    // ---- Sync-folder configuration ----
    // Writes the row and answers its id as decimal text ("0" when it cannot be found again); nothing when
    // the record has no local or no server path.
    std::optional<std::string> addConfigInfo(const YVLocalSyncInfo& info);
    bool remveConfigInfo(int32_t syncNo);
    bool deleteAllConfigInfo();
    bool removeConfigInfo(const YVLocalSyncInfo& info);
    std::optional<YVLocalSyncInfo> getConfigInfoWithFileServerPath(const std::string& serverPath);
    bool updateConfigInfo(const YVLocalSyncInfo& info);
    std::optional<Date> getLastSyncTime();
    // The flag is not used: a date is always written as given.
    bool setLastSyncTime(std::optional<Date> date, bool reset);
    std::optional<std::vector<YVLocalSyncInfo>> getConfigInfoList();
    std::optional<std::vector<YVLocalSyncInfo>> getConfigInfoListWithTarget(int64_t target);
    std::optional<std::vector<YVLocalSyncInfo>> getConfigInfosLikeServerPath(const std::string& serverPath);

    // ---- File records ----
    bool deleteItemFromFileInfo(const YVFileInformationDB& info);
    bool deleteItemFromFileInfoWithPath(const std::string& relativePath, bool isFolder);
    std::optional<YVFileInformationDB> getFileInformationDBWithFileNumber(int64_t fileNumber);
    std::optional<YVFileInformationDB> getFileInformationDBWithResourcekey(const std::string& resourceKey);
    bool updateFileInfoToDB(const YVFileInformationDB& info);
    bool insertFileInfomations(const std::vector<YVFileInformationDB>& infos);
    std::optional<std::vector<YVFileInformationDB>> getRelateFilesFromFileInfoDB(const std::string& relativePath);
    std::optional<std::vector<YVFileInformationDB>> getFilesFromFileInfoDBWithRelative(const std::string& relativePath);
    bool deleteAllItemsFromFileInfo();
    std::optional<YVFileInformationDB> queryItemRelativePathFromFileInformationDB(const std::string& relativePath);
    std::optional<std::vector<YVFileInformationDB>>
    getItemsWithParentPathFromFileInformationDB(const std::string& parentPath);
    std::optional<std::vector<YVFileInformationDB>>
    getItemsLikeParentPathFromFileInformationDB(const std::string& parentPath);
    std::optional<std::vector<YVFileInformationDB>> getCacheStatusItems();
    bool addFileInformationDBIndex();
    std::optional<std::vector<YVFileInformationDB>> getAllFileInformationDB();
    // As YVDBManager::forEachFileInformation and fileInformationRoom.
    bool forEachFileInformationDB(const std::function<void(const YVFileInformationDB&)>& each);
    std::size_t getFileInformationRoom();
    int64_t getTotalFileCount();
    int64_t getFileCount(int64_t target);
    YVFileRecordCounts getFileCounts();
    // Writes a folder's new record and moves the rows of the folder's earlier path below its new one.
    bool updateFolderInfoToDB(const YVFileInformationDB& folder, const std::string& orignalPath);

    // Rows rewritten in place by their ids, in one transaction.
    bool updateRowsById(const std::vector<YVFileInformationDB>& files, const std::vector<YVLocalSyncInfo>& syncs);

    // ---- Failed items ----
    bool addFailItem(const YVFailItemInfo& item);
    // Told of each failed item written (set once, before the facade is shared).
    void setFailItemAdded(std::function<void(const YVFailItemInfo&)> told) { failItemAdded_ = std::move(told); }
    bool removeFailItem(const std::string& localPath);
    bool removeFailItemUnderFolder(const std::string& folderPath);
    bool removeFailItemObj(const YVFailItemInfo& item);
    std::optional<std::vector<YVFailItemInfo>> getFailItems();
    bool removeAllFailItems();
    // All rows but the hidden retry rows (code 100).
    std::optional<std::vector<YVFailItemInfo>> getVisiableItems();
    bool removeNotAutoFailItem();
    // Code 1 becomes the retry marker 100.
    bool updateSyncFailCodeToRetryCode();
    // Hides the node's rows behind the retry marker (rows of a locked file stay).
    bool removeFailItemWithFileNumber(int64_t fileNumber);
    bool removeFailItemWithFileNumber(int64_t fileNumber, const std::string& orResourceKey,
                                      const std::string& orLocalPath);

private:
    std::function<void(const YVFailItemInfo&)> failItemAdded_;
    std::string mUserName;
    std::string mDBPath;
    YVDBManager* dbManager = nullptr;
};
