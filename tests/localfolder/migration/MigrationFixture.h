/*
 * Builds the surroundings in which a folder migration runs: a temporary home, a user with an open
 * database, an empty sync root and a badge recorder, published through shared accessors and
 * preferences. Tests fill the database with fileRow and syncRow, start the migration, and then
 * compare the rows as text in sets, so the order in which the database returns them does not
 * matter. Setup sits in constructors and teardown in destructors: the derived fixture finds the
 * base's home and database ready, and stops its service before they go.
 */
#pragma once

// A sync root in a fresh home with the user's real database, a recording badge sink and, for the
// shared-folder migration, the local drive service that serves the share records.

#include "app/database/YVDBManager.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/foundation/YVUserInfo.h"
#include "app/serverapi/YVHTTPNetWorkMannager.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/session/records/YVLoginManager.h"
#include "app/synctree/YVTreeNodeServices.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/http/HttpTransport.h"
#include "platform/time/Clock.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace migrationtest {

namespace fs = std::filesystem;

inline constexpr const char* kMyDrive = "My Drive.localized";
inline constexpr const char* kShares = "Shared folder.localized";

// The badges sent, as "status path".
struct RecordingBadges final : YVTreeNodeServices
{
    void removeFailItem(std::int64_t, const std::string&, const std::string&) override {}
    bool isSetReadOnlyAttrForPath(const std::string&) override { return false; }
    // The lock lets badges arrive from several threads at once; a reader of sent needs the same
    // mutex while senders may still be running.
    void sendMessageToUpdateFinderIcon(const std::string& path, std::uint16_t status, bool, bool) override
    {
        std::lock_guard lock(mutex);
        sent.push_back(std::to_string(status) + " " + path);
    }
    std::mutex mutex;
    std::vector<std::string> sent;
};

class MigrationHome : public ::testing::Test
{
protected:
    // The name and id stored here match those given to setupDatabaseWithUser. The root goes into
    // the preferences because the migration is started without arguments and has to find it there.
    MigrationHome()
    {
        YVUserDefaults::setObject("LastUsername", "ann");
        YVPreferences::setUserIDNum("1001");
        database_ = std::make_unique<YVSyncDataBaseMgr>(clock_);
        YVSyncDataBaseMgr::setShared(database_.get());
        database_->setupDatabaseWithUser("ann", "1001");
        root_ = home_.root() / "Sync";
        fs::create_directories(root_);
        YVPreferences::setUrlFormatRootDirectory(root_.string());
        YVTreeNodeServices::setShared(&badges_);
    }
    // Both shared pointers are cleared before the objects behind them die. The badge sink is a
    // member, so it outlives this body, while the database manager is destroyed here by the reset.
    ~MigrationHome() override
    {
        YVTreeNodeServices::setShared(nullptr);
        YVSyncDataBaseMgr::setShared(nullptr);
        database_.reset();
        YVDBManager::shareManager().closeDB();
    }

    std::shared_ptr<YVDBMgr> db() { return database_->getDBMgr(); }

    // The path must begin with a slash. The parent is everything before the last slash, but at
    // least one character: "/Docs/inner.txt" gives "/Docs", while "/Docs" has its slash at 0 and
    // gives "/" instead of an empty string.
    void fileRow(const std::string& relative, const std::string& key, bool isFolder, std::int64_t target)
    {
        YVFileInformationDB row;
        row.setRelativePath(relative);
        row.setParentPath(relative.substr(0, std::max<size_t>(relative.rfind('/'), 1)));
        row.setFileName(relative.substr(relative.rfind('/') + 1));
        row.resourceKey = key;
        row.isFolder = isFolder ? 1 : 0;
        row.syncInfoType = target;
        row.storeState = 2;
        // A fatal assertion needs a void function and leaves only this helper; the calling test
        // carries on after the failure is recorded.
        ASSERT_TRUE(db()->updateFileInfoToDB(row)) << relative;
    }
    void syncRow(std::int64_t target, const std::string& serverPath, const std::string& localPath,
                 const std::string& key)
    {
        YVLocalSyncInfo info;
        info.isDir = 1;
        info.syncInfoType = target;
        info.setServerPath(serverPath);
        info.setLocalPath(localPath);
        info.resourceKey = key;
        ASSERT_TRUE(db()->addConfigInfo(info)) << serverPath;
    }

    // Every file row as "relative path (parent path)".
    std::set<std::string> fileRows()
    {
        std::set<std::string> rows;
        // A query that yields no value reads as an empty set, the same as a table without rows.
        for (const auto& row : db()->getAllFileInformationDB().value_or(std::vector<YVFileInformationDB>{}))
            rows.insert(row.relativePath() + " (" + row.parentPath() + ")");
        return rows;
    }
    // Every configuration row as "server path | local path below the root | shared folder id".
    std::set<std::string> syncRows()
    {
        std::set<std::string> rows;
        for (const auto& row : db()->getConfigInfoList().value_or(std::vector<YVLocalSyncInfo>{})) {
            std::string local = row.localPath();
            // Cutting the root off makes the expected text independent of the temporary directory.
            // The root's own row is left with an empty local path, and a path outside the root
            // stays whole.
            if (local.starts_with(root_.string()))
                local = local.substr(root_.string().size());
            rows.insert(row.serverPath() + " | " + local + " | " + row.sharedFolderId);
        }
        return rows;
    }
    // Failed items as "code local path below the root".
    std::set<std::string> failures()
    {
        std::set<std::string> items;
        for (const auto& item : db()->getFailItems().value_or(std::vector<YVFailItemInfo>{})) {
            std::string local = item.localPath();
            if (local.starts_with(root_.string()))
                local = local.substr(root_.string().size());
            items.insert(std::to_string(item.errCode) + " " + local);
        }
        return items;
    }

    yvtest::TestHome home_;
    platform::ManualClock clock_;
    std::unique_ptr<YVSyncDataBaseMgr> database_;
    RecordingBadges badges_;
    fs::path root_;
};

// The same with the local drive service, the session and hosts the server facade needs.
class ShareMigrationHome : public MigrationHome
{
protected:
    // The service takes its directory from data_, so data_ has to be declared before service_.
    ShareMigrationHome() : service_(yvtest::LocalDriveServiceOptions{data_.path() / "service"})
    {
        platform::HttpTransport::shared().setSettings(service_.httpSettings());
        YVHTTPNetWorkMannager::sharedManager().setHeaderSources({[] { return std::string("migration-test"); },
                                                                 [] { return std::string("GUID-1"); },
                                                                 [] { return std::string("trans-1"); }});
        YVLoginManager::defaultManager().setCmsInfo({{"serverdomain", "files.kaltopemra.example"}});
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "session-1"}});
        YVResourceConfig::clearConfig();
        YVUserInfo::singleUserInfo().setResourcelocation(0);
    }
    // Runs before the base destructor, so the database and the home still exist while the service
    // stops.
    ~ShareMigrationHome() override
    {
        YVLoginManager::defaultManager().clear();
        YVLoginCookieManager::clearCookies();
        service_.stop();
    }

    yvtest::DriveServiceControl& control() { return service_.control(); }

    // Only the side effect counts: members initialise in declaration order, so the shared pool is
    // requested before the service starts. Moving this line below service_ would lose that.
    const bool poolFirst_ = (platform::WorkerPool::shared(), true);
    yvtest::TempDir data_{"yv-migration"};
    yvtest::LocalDriveService service_;
};

} // namespace migrationtest
