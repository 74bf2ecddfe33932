#pragma once

// The executor's server operations against the local drive service: the engine's test tree and database
// (EngineCore) with My Drive bound to the service's personal root, the shared HTTP client pointed at the
// service, recorded alerts, and the shared controller's engine running with its decision held so that
// follow-up jobs stay in its queues.

#include "app/engine/YVDispatchSyncAction.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVCommonDef.h"
#include "app/foundation/YVServerResult.h"
#include "app/foundation/YVUserInfo.h"
#include "app/localfolder/YVAlertManager.h"
#include "app/serverapi/YVAPIFactory.h"
#include "app/serverapi/YVHTTPNetWorkMannager.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/session/records/YVLoginManager.h"
#include "app/synctree/YVStoreState.h"
#include "app/synctree/YVSyncJob.h"
#include "app/synctree/YVSyncState.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/http/HttpTransport.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/engine/core/EngineCoreFixture.h"
#include "tests/support/BackgroundWork.h"

#include <nlohmann/json.hpp>

namespace serveropstest {

inline constexpr const char* kServerOpsFileHost = "files.kaltopemra.example";
inline constexpr const char* kServerOpsMovePath = "/file/move.api";
inline constexpr const char* kServerOpsDownloadPath = "/file/download.api";

class RecordingAlerts final : public YVAlertManager
{
public:
    void showAlertWithTitle(const std::string& title, const std::string& andMessage, const std::string& andButtonTitle,
                            Block) override
    {
        std::lock_guard lock(mutex_);
        shown_.push_back(title + " | " + andMessage + " | " + andButtonTitle);
    }
    std::vector<std::string> shown() const
    {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> shown_;
};

// The remote log's timer hands work to the worker pool until the process ends: the pool comes first so
// that it is destroyed last.
struct ServerOpsPoolFirst
{
    ServerOpsPoolFirst() { platform::WorkerPool::shared(); }
};

class ServerOpsTest : public ServerOpsPoolFirst, public enginetest::EngineCore
{
protected:
    void SetUp() override
    {
        EngineCore::SetUp();
        service_ = std::make_unique<yvtest::LocalDriveService>(yvtest::LocalDriveServiceOptions{data_.path()});
        platform::HttpTransport::shared().setSettings(service_->httpSettings());
        YVHTTPNetWorkMannager::sharedManager().setHeaderSources({[] { return std::string("ops-test"); },
                                                                 [] { return std::string("GUID-1"); },
                                                                 [] { return std::string("trans-1"); }});
        YVLoginManager::defaultManager().setCmsInfo({{"serverdomain", kServerOpsFileHost}});
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "session-1"}});
        YVResourceConfig::clearConfig();
        YVUserInfo::singleUserInfo().setResourcelocation(0);
        YVUserInfo::singleUserInfo().setStorageType(std::nullopt);
        YVAPIFactory::setupFactory(0);
        YVAlertManager::setShared(&alerts);

        myDrive = rootFolder(enginetest::kMyDrive);
        myDrive->setResourceKey(control().personalRootKey());
        myDrive->setExistPos(YVExistPosition::Server, true);
        root->setExistPos(YVExistPosition::Server, true);
        YVTreeNodeManger::shareManager().setTree(root, rootPath);
    }

    void TearDown() override
    {
        stopControllerEngine();
        // The executor tells the launch helper and the badges of a download 200 ms after it ends, from a
        // timer; that work reads HOME, which the test home puts back when it goes.
        EXPECT_TRUE(yvtest::settleBackgroundWork(std::chrono::milliseconds(300)));
        YVAlertManager::setShared(nullptr);
        YVCommonDef::setFreeSpaceSource(nullptr);
        YVLoginManager::defaultManager().clear();
        YVLoginCookieManager::clearCookies();
        service_->stop();
        EngineCore::TearDown();
    }

    yvtest::DriveServiceControl& control() { return service_->control(); }

    // A file on the service in the server folder, and its node (both sides, synced) in the tree.
    std::shared_ptr<YVMergeFile> serverFile(const std::shared_ptr<YVMergeFolder>& parent, const std::string& name,
                                            const std::string& content)
    {
        const auto record = control().makeFile(parent->resourceKey(), name, content);
        auto file = addFile(parent, name);
        file->setResourceKey(record.at("resourceKey").get<std::string>());
        file->setFileInfo(name, static_cast<std::int64_t>(content.size()), std::nullopt,
                          static_cast<std::int64_t>(YVExistPosition::Server));
        return file;
    }

    // A folder on the service and in the tree (on disk too).
    std::shared_ptr<YVMergeFolder> serverFolder(const std::shared_ptr<YVMergeFolder>& parent, const std::string& name)
    {
        const auto record = control().makeFolder(parent->resourceKey(), name);
        auto folder = addFolder(parent, name);
        folder->setResourceKey(record.at("resourceKey").get<std::string>());
        folder->setExistPos(YVExistPosition::Server, true);
        return folder;
    }

    std::optional<std::string> serverKeyAt(const std::string& path)
    {
        const auto item = control().itemAtPath(control().personalRootKey(), path);
        if (!item)
            return std::nullopt;
        return item->at("resourceKey").get<std::string>();
    }

    // The shared controller's engine runs a pass held in its decision, so queued jobs stay visible.
    void startControllerEngine()
    {
        auto& engine = YVCoreSyncController::sharedInstance().syncEngine();
        YVPreferences::setUrlFormatRootDirectory(rootPath);
        engine.setRootPath(rootPath);
        engine.setTreeWork(controllerWork_);
        controllerWork_->onBuild = [this] { YVTreeNodeManger::shareManager().setTree(root, rootPath); };
        controllerWork_->holdDecision(true);
        controllerPass_ = std::thread([&engine] { engine.proccessSync(); });
        ASSERT_TRUE(controllerWork_->waitInDecision());
    }
    void stopControllerEngine()
    {
        if (!controllerPass_.joinable())
            return;
        auto& engine = YVCoreSyncController::sharedInstance().syncEngine();
        engine.stopSyncEngine();
        controllerWork_->holdDecision(false);
        controllerPass_.join();
        engine.setTreeWork(nullptr);
    }
    // The controller engine's queued jobs: "event path".
    std::vector<std::string> controllerJobs() const
    {
        std::vector<std::string> lines;
        auto& engine = YVCoreSyncController::sharedInstance().syncEngine();
        for (const auto& each : engine.highPriorityQueue())
            lines.push_back(enginetest::describeJob(*each));
        for (const auto& each : engine.normalQueue())
            lines.push_back(enginetest::describeJob(*each));
        return lines;
    }

    std::vector<treetest::RecordingServices::Badge> badges()
    {
        std::lock_guard lock(services.mutex);
        return services.badges;
    }
    void clearBadges()
    {
        std::lock_guard lock(services.mutex);
        services.badges.clear();
    }

    yvtest::TempDir data_{"yv-ops-service"};
    std::unique_ptr<yvtest::LocalDriveService> service_;
    RecordingAlerts alerts;
    std::shared_ptr<YVMergeFolder> myDrive;
    YVDispatchSyncAction action;

private:
    std::shared_ptr<enginetest::EngineTreeWork> controllerWork_ = std::make_shared<enginetest::EngineTreeWork>();
    std::thread controllerPass_;
};

} // namespace serveropstest
