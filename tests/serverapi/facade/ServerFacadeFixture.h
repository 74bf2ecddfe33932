#pragma once

// The server facade's tests run against the local drive service: a fresh service and home per test,
// the shared HTTP transport pointed at it, a known upload-server host, and a group-folder source that
// asks the service's "/v1/collabo-drives" (and can be held back to keep a request in flight).

#include "app/database/YVDBManager.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/foundation/YVUserInfo.h"
#include "app/serverapi/YVGroupFolderSource.h"
#include "app/serverapi/YVHTTPNetWorkMannager.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/session/records/YVLoginManager.h"
#include "app/synctree/YVMergeFolder.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/http/HttpTransport.h"
#include "platform/time/Clock.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace facadetest {

inline constexpr const char* kDriveHost = "drive-api.kaltopemra.example";
inline constexpr const char* kFileHost = "files.kaltopemra.example";
inline constexpr const char* kResourceListPath = "/service/sync/resource/list";
inline constexpr const char* kUpdateListPath = "/service/v2/sync/updateList";
inline constexpr const char* kSharedListPath = "/service/shared/list";
inline constexpr const char* kCollaboDrivesPath = "/v1/collabo-drives";
inline constexpr const char* kMakeFolderPath = "/file/mkdir.api";

// The collaboration drives of the local service, asked for through the shared HTTP client. Closed,
// it keeps every request waiting until it is opened.
class ServiceGroupFolderSource final : public YVGroupFolderSource
{
public:
    void groupFolderListWithCollaboDriveIds(const std::optional<std::string>& ids, SuccessBlock success,
                                            FailureBlock failure) override
    {
        ++calls;
        platform::DispatchQueue::global().async([this, ids, success, failure] {
            {
                std::unique_lock lock(mutex_);
                opened_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
            }
            YVHTTPNetWorkMannager::Parameters params;
            if (ids)
                params["collaboDriveIds"] = *ids;
            YVHTTPNetWorkMannager::sharedManager().sendGetRequestToUrl(
                yvtest::LocalDriveService::url(kDriveHost, kCollaboDrivesPath), params, {}, success, failure);
        });
    }

    void groupFolderInfoWithResourceLocation(const std::string& resourceLocation, const std::string& groupId,
                                             const std::optional<std::string>& expandFields, SuccessBlock success,
                                             FailureBlock failure) override
    {
        YVHTTPNetWorkMannager::Parameters params;
        if (expandFields)
            params["expandFields"] = *expandFields;
        YVHTTPNetWorkMannager::sharedManager().sendGetRequestToUrl(
            yvtest::LocalDriveService::url(kDriveHost, "/rl/" + resourceLocation + kCollaboDrivesPath + "/" + groupId),
            params, {}, success, failure);
    }

    void setOpen(bool open)
    {
        {
            std::lock_guard lock(mutex_);
            open_ = open;
        }
        opened_.notify_all();
    }

    std::atomic<int> calls{0};

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = true;
};

// A node of the merged tree with settable facts.
class TestFolderNode final : public YVMergeFolder
{
public:
    TestFolderNode(std::string name, std::string relativePath) : name_(std::move(name)), path_(std::move(relativePath))
    {
    }
    std::string name() const override { return name_; }
    std::string resourceKey() const override { return key_; }
    void setResourceKey(const std::string& key) override { key_ = key; }
    std::int64_t resourceNo() const override { return number_; }
    void setResourceNo(std::int64_t number) override { number_ = number; }
    std::string getRelativePath() const override { return path_; }
    bool isRoot() const override { return root_; }
    void setRoot(bool root) { root_ = root; }

private:
    std::string name_;
    std::string path_;
    std::string key_;
    std::int64_t number_ = 0;
    bool root_ = false;
};

class ServerFacadeTest : public ::testing::Test
{
protected:
    ServerFacadeTest() : service_(yvtest::LocalDriveServiceOptions{data_.path() / "service"})
    {
        platform::HttpTransport::shared().setSettings(service_.httpSettings());
        YVHTTPNetWorkMannager::sharedManager().setHeaderSources({[] { return std::string("facade-test"); },
                                                                 [] { return std::string("GUID-1"); },
                                                                 [] { return std::string("trans-1"); }});
        YVLoginManager::defaultManager().setCmsInfo({{"serverdomain", kFileHost}});
        // The session the service hands out: the service wants it on every API.
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "session-1"}});
        YVResourceConfig::clearConfig();
        YVUserInfo::singleUserInfo().setResourcelocation(0);
        YVUserInfo::singleUserInfo().setStorageType(std::nullopt);
        YVGroupFolderSource::setShared(groups_);
    }

    ~ServerFacadeTest() override
    {
        YVGroupFolderSource::setShared(nullptr);
        YVServerDataModel::setBlockingWaitBound(std::nullopt);
        YVCoreSyncController::sharedInstance().setSyncEngineStoped(false);
        YVLoginManager::defaultManager().clear();
        YVLoginCookieManager::clearCookies();
        if (database_) {
            YVSyncDataBaseMgr::setShared(nullptr);
            database_.reset();
            YVDBManager::shareManager().closeDB();
        }
        // The service closes the connections the shared transport keeps open and ends.
        service_.stop();
    }

    yvtest::DriveServiceControl& control() { return service_.control(); }
    std::string rootKey() { return control().personalRootKey(); }

    // Opens the user's sync database in this test's home and returns its facade.
    std::shared_ptr<YVDBMgr> openDatabase()
    {
        YVUserDefaults::setObject("LastUsername", "ann");
        YVPreferences::setUserIDNum("1001");
        database_ = std::make_unique<YVSyncDataBaseMgr>(clock_);
        YVSyncDataBaseMgr::setShared(database_.get());
        database_->setupDatabaseWithUser("ann", "1001");
        return database_->getDBMgr();
    }

    // The remote log's timer hands work to the worker pool until the process ends: make the pool first
    // so that it is destroyed last.
    const bool poolFirst_ = (platform::WorkerPool::shared(), true);
    yvtest::TestHome home_;
    yvtest::TempDir data_{"yv-facade"};
    yvtest::LocalDriveService service_;
    std::shared_ptr<ServiceGroupFolderSource> groups_ = std::make_shared<ServiceGroupFolderSource>();
    platform::ManualClock clock_;
    std::unique_ptr<YVSyncDataBaseMgr> database_;
};

} // namespace facadetest
