/*
 * Builds the process-wide state one window test needs and takes it down afterwards. The
 * constructor points shared singletons at the fixture's members or at fixed values, and the
 * destructor detaches the tree, queue and transport while those members still exist. `addFile`
 * keeps three views of a file in step: the service's record, the tree node with its key, and the
 * bytes on disk. A test waits for queued work with `pumpUntil`, and reads raised alerts from a
 * `RecordingAlerts` it creates itself. Since the singletons are shared, two fixtures must not be
 * alive at once.
 */
#pragma once

// The windows' tests against the local drive service: a fresh service per test behind the shared HTTP
// transport, the session cookie, a pumped main queue, and a merged tree with a sync root on disk whose
// nodes the windows look up by path.

#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVUserInfo.h"
#include "app/localfolder/YVAlertManager.h"
#include "app/rest/YVNetworkConfig.h"
#include "app/serverapi/YVHTTPNetWorkMannager.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/session/records/YVLoginManager.h"
#include "app/synctree/YVBuildTreeNodeDelegate.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "platform/core/MainQueue.h"
#include "platform/http/HttpTransport.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/QtPump.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace windowstest {

// Becomes the `serverdomain` of the login manager's settings. The `.example` ending is reserved,
// so the name belongs to no real host.
inline constexpr const char* kFileHost = "files.kaltopemra.example";

// A tree whose build is finished: the lookups by path answer.
struct BuiltTree : YVBuildTreeNodeDelegate
{
    // Both build callbacks stay empty because the fixture hands over a finished tree with
    // `setTree`.
    void buildTreeCompleted(const std::shared_ptr<YVMergeRootFolder>&) override {}
    void buildTreeFailed(std::int64_t, const std::optional<std::string>&, const std::optional<YVError>&) override {}
    std::string buildTreeWithRootPath() override { return {}; }
    bool isFinishCacheTreeForSync() override { return true; }
    bool isSyncEngineRunning() override { return true; }
};

// The alerts the windows raise, answered at once.
class RecordingAlerts final : public YVAlertManager
{
public:
    // Registers itself for its own lifetime. The destructor leaves no shared manager rather than
    // putting an earlier one back, so keep one instance at a time.
    RecordingAlerts() { YVAlertManager::setShared(this); }
    ~RecordingAlerts() override { YVAlertManager::setShared(nullptr); }
    void showAlertWithTitle(const std::string& title, const std::string& message, const std::string&,
                            Block block) override
    {
        {
            // The lock ends before the block runs: a block that raises another alert or calls
            // `shown` would otherwise lock the same non-recursive mutex twice.
            std::lock_guard lock(mutex_);
            // Title "Error" with message "No space" is kept as "Error|No space"; the third text is
            // not recorded.
            shown_.push_back(title + "|" + message);
        }
        if (block)
            block();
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

// Sets only the name and sync target. The caller adds the resource key and hangs the node under a
// parent.
template <class Node> std::shared_ptr<Node> makeNode(const std::string& name, YVSyncTarget target)
{
    auto node = std::make_shared<Node>();
    node->setName(name);
    node->setSyncType(target);
    return node;
}

class WindowsFixture : public ::testing::Test
{
protected:
    // `service_` is built from `data_`, which works only because `data_` is declared before it.
    WindowsFixture() : service_(yvtest::LocalDriveServiceOptions{data_.path() / "service"})
    {
        platform::MainQueue::setShared(&mainQueue_);
        // The settings come from the running service, so they can only be applied once `service_`
        // is constructed.
        platform::HttpTransport::shared().setSettings(service_.httpSettings());
        YVHTTPNetWorkMannager::sharedManager().setHeaderSources({[] { return std::string("windows-test"); },
                                                                 [] { return std::string("GUID-1"); },
                                                                 [] { return std::string("trans-1"); }});
        YVLoginManager::defaultManager().setCmsInfo({{"serverdomain", kFileHost}});
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "session-1"}, {"PEMRA_LOC", "kr"}});
        YVResourceConfig::clearConfig();
        YVNetworkConfig::clearResourceLocation();
        YVUserInfo::singleUserInfo().setResourcelocation(0);
        YVCoreSyncController::sharedInstance().setSyncEngineStoped(false);

        rootPath_ = (home_.home() / "Yorvi").string();
        root_->setLocalPath(rootPath_);
        root_->setServerPath(std::string("/"));
        myDrive_ = makeNode<YVMergeFolder>("My Drive.localized", YVSyncTarget::Personal);
        root_->addSubItem(myDrive_);
        // The folder must exist before `addFile` runs, as an output stream creates a file but not
        // its parent directories.
        std::filesystem::create_directories(rootPath_ + "/My Drive.localized");
        YVTreeNodeManger::shareManager().setTree(root_, rootPath_);
        YVTreeNodeManger::shareManager().setDelegate(tree_);
    }

    // Runs after a derived fixture's own members are gone and before those of this class, so the
    // queue and service can still be used here.
    ~WindowsFixture() override
    {
        YVTreeNodeManger::shareManager().setDelegate(nullptr);
        YVTreeNodeManger::shareManager().setTree(nullptr, std::string());
        YVLoginManager::defaultManager().clear();
        YVLoginCookieManager::clearCookies();
        YVNetworkConfig::clearResourceLocation();
        service_.stop();
        // Work still queued when the service stops is run now, while the queue is installed and
        // alive. Unsetting the shared pointer below then keeps it from dangling once `mainQueue_`
        // is destroyed.
        mainQueue_.runPending();
        platform::HttpTransport::shared().setSettings({});
        platform::MainQueue::setShared(nullptr);
    }

    yvtest::DriveServiceControl& control() { return service_.control(); }
    std::string rootKey() { return control().personalRootKey(); }

    // A file of the service under My Drive, on disk and in the tree with the service's key.
    std::shared_ptr<YVMergeFile> addFile(const std::string& name, const std::string& content)
    {
        // The service creates the file first because it assigns the resource key that the node
        // must carry.
        const auto record = control().makeFile(rootKey(), name, content);
        auto file = makeNode<YVMergeFile>(name, YVSyncTarget::Personal);
        file->setResourceKey(record.at("resourceKey").get<std::string>());
        myDrive_->addSubItem(file);
        // The temporary stream closes at the end of the statement, so the content is flushed
        // before the node is returned.
        std::ofstream(localPath(name)) << content;
        return file;
    }
    std::string localPath(const std::string& name) const { return rootPath_ + "/My Drive.localized/" + name; }

    // Pumps the GUI thread and the main queue until `done` holds or the bound passes.
    bool pumpUntil(const std::function<bool()>& done, int milliseconds = 10000)
    {
        return yvtest::pumpUntil(mainQueue_, done, milliseconds);
    }

    // The order of these members matters: they are destroyed in reverse, so the service goes
    // before the directory it was given.
    yvtest::TestHome home_;
    yvtest::TempDir data_{"yv-windows"};
    yvtest::LocalDriveService service_;
    platform::PumpedMainQueue mainQueue_;
    std::string rootPath_;
    std::shared_ptr<YVMergeRootFolder> root_ = std::make_shared<YVMergeRootFolder>();
    std::shared_ptr<YVMergeFolder> myDrive_;
    std::shared_ptr<BuiltTree> tree_ = std::make_shared<BuiltTree>();
};

} // namespace windowstest
