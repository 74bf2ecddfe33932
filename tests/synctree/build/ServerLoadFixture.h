/*
 * Runs whole tree builds in one process against a drive service on the same machine. SetUp() wires
 * the process-wide singletons (transport, login, configuration, database, tree) to objects the
 * fixture owns, and TearDown() unwires them before those objects die. A test puts folders, files
 * and faults into the service through control(), writes its selection with select(), then calls
 * build(). What happened is read back from four places: the tree through nodes(), the database
 * through failedItems(), the service's request log through requestCount(), and the recording
 * engine's lists of completions and failures.
 */
#pragma once

// A full build of a real sync root with the real database against the local drive service: the shared
// HTTP client and the drive REST client point at the service, the team folders come through the REST
// client, and the tree is compared whole as sorted lines.

#include "tests/synctree/build/TreeBuildFixture.h"

#include "app/database/YVFailItemInfo.h"
#include "app/foundation/YVUserInfo.h"
#include "app/rest/YVNetworkConfig.h"
#include "app/rest/YVNetworkGroupFolderSource.h"
#include "app/serverapi/YVGroupFolderSource.h"
#include "app/serverapi/YVHTTPNetWorkMannager.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/session/records/YVLoginManager.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVMergeExtension.h"
#include "app/synctree/YVSyncJob.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/http/HttpTransport.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/support/TempDir.h"

namespace serverloadtest {

namespace fs = std::filesystem;
using buildtest::kMyDrive;
using buildtest::kShared;

// Directory names directly below the sync root. SetUp() makes them on disk, so a listing from
// nodes() shows these roots with the L bit even when the service has nothing for them.
inline constexpr const char* kGroup = "Group Folder.localized";
inline constexpr const char* kPublic = "Shared Drive.localized";
inline constexpr const char* kFolderListPath = "/service/sync/folder/list";
inline constexpr const char* kFileListPath = "/service/sync/file/list";
inline constexpr const char* kResourceListPath = "/service/sync/resource/list";
// Path segment that stands between a folder and a file in the stored path of a file selected
// alone: the row holds "/A/<not in folder's files>/f.txt" while the tree node is "/A/f.txt".
inline constexpr const char* kNotInFolderFiles = "<not in folder's files>";

class ServerLoad : public ::testing::Test
{
protected:
    // Reads data_ while service_ is being built, which works because data_ is declared above
    // service_ and members are initialized in order of declaration.
    ServerLoad() : service_(yvtest::LocalDriveServiceOptions{data_.path() / "service"}) {}

    void SetUp() override
    {
        // Has to come before anything sends a request, since the transport is shared by the whole
        // process and keeps its settings from one test to the next.
        platform::HttpTransport::shared().setSettings(service_.httpSettings());
        YVHTTPNetWorkMannager::sharedManager().setHeaderSources({[] { return std::string("load-test"); },
                                                                 [] { return std::string("GUID-1"); },
                                                                 [] { return std::string("trans-1"); }});
        YVLoginManager::defaultManager().setCmsInfo({{"serverdomain", "files.kaltopemra.example"}});
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "session-1"}, {"PEMRA_LOC", "kr"}});
        // These caches and settings belong to the process, not to the fixture, so values from an
        // earlier test are dropped before the first request of this one.
        YVResourceConfig::clearConfig();
        YVNetworkConfig::clearResourceLocation();
        YVUserInfo::singleUserInfo().setResourcelocation(0);
        YVNetworkGroupFolderSource::install();
        YVUserDefaults::setObject("LastUsername", "ann");
        YVPreferences::setUserIDNum("1001");
        database_ = std::make_unique<YVSyncDataBaseMgr>(clock_);
        // Only a raw pointer is handed over; database_ stays the owner, so TearDown() takes the
        // pointer back before it destroys the object.
        YVSyncDataBaseMgr::setShared(database_.get());
        // A failure here returns from SetUp() and the test body is skipped, so no test runs with a
        // null facade_. TearDown() still runs.
        ASSERT_TRUE(database_->setupDatabaseWithUser("ann", "1001"));
        facade_ = database_->getDBMgr();
        root_ = home_.root() / "Sync";
        for (const char* folder : {kMyDrive, kShared, kGroup, kPublic})
            fs::create_directories(root_ / folder);
        engine_ = std::make_shared<buildtest::RecordingEngine>();
        engine_->rootPath = root_.string();
        YVCoreSyncController::sharedInstance().setSyncEngineStoped(false);
        tree().setDelegate(engine_);
        // Parent key for whatever a test makes at the top of the personal drive.
        rootKey_ = control().personalRootKey();
    }

    void TearDown() override
    {
        // The tree is emptied first, while the database and the service it works with are still
        // there.
        tree().clean();
        tree().setDelegate(nullptr);
        YVGroupFolderSource::setShared(nullptr);
        // Withdrawn before the reset below, or the shared pointer would dangle.
        YVSyncDataBaseMgr::setShared(nullptr);
        database_.reset();
        YVDBManager::shareManager().closeDB();
        YVLoginManager::defaultManager().clear();
        YVLoginCookieManager::clearCookies();
        YVNetworkConfig::clearResourceLocation();
        service_.stop();
        // Back to default settings, so that a later test in this process does not send to the
        // stopped service.
        platform::HttpTransport::shared().setSettings({});
    }

    static YVTreeNodeManger& tree() { return YVTreeNodeManger::shareManager(); }
    yvtest::DriveServiceControl& control() { return service_.control(); }

    // A configuration row for the relative path (a folder, or a single file in its stored form).
    void select(YVSyncTarget target, const std::string& relative, bool isDir = true)
    {
        // The path given must start with a slash, as it is appended to the root without a
        // separator. The assertion at the end returns only from this helper, so a failed insert
        // marks the test as failed but does not end its body.
        YVLocalSyncInfo info;
        info.isDir = isDir ? 1 : 0;
        info.syncInfoType = static_cast<std::int64_t>(target);
        info.setLocalPath(root_.string() + relative);
        info.setServerPath(relative);
        // A key of its own for each path, and not one the service gave out. A test can therefore
        // see whether a build replaced it with the item's real key.
        info.resourceKey = "conf" + relative;
        ASSERT_TRUE(facade_->addConfigInfo(info));
    }

    std::string folder(const std::string& parentKey, const std::string& name)
    {
        return control().makeFolder(parentKey, name).at("resourceKey").get<std::string>();
    }
    std::string file(const std::string& parentKey, const std::string& name, const std::string& content = "x")
    {
        return control().makeFile(parentKey, name, content).at("resourceKey").get<std::string>();
    }
    // Changes an item already in the store: the body names it by "resourceKey" and the other
    // fields are the new values, such as "rawName" for a rename.
    void setItem(const nlohmann::json& body) { control().post("/store/item", body); }

    // Runs one full build; the engine's record tells how it ended.
    void build()
    {
        // Requests made while the test was set up are forgotten, so the counts read afterwards
        // belong to this build alone.
        control().clearRequests();
        YVTreeNodeManger::buildCacheTree();
    }

    // Every node below the root as "path[/] bits key": bits S(erver) L(ocal) ?(unknown), then the job
    // ("j6") and the sync state ("s2") when set.
    std::vector<std::string> nodes() const
    {
        // Depth-first walk from the root node. The walk is a std::function because the lambda has
        // to call itself. For example, a folder X at the top that is on both sides with job 6
        // gives "/X/ SL j6".
        std::vector<std::string> lines;
        const std::function<void(const YVMergeFolder&, const std::string&)> walk = [&](const YVMergeFolder& at,
                                                                                       const std::string& path) {
            const auto line = [&](const YVMergeBase& node, const std::string& where) {
                std::string text = where + (node.isDir() ? "/ " : " ");
                text += node.isExist(YVExistPosition::Server) ? "S" : "";
                text += node.isExist(YVExistPosition::Local) ? "L" : "";
                text += node.isSideUnknown() ? "?" : "";
                // Job and state are written only when they are not zero, so an exact match on a
                // line ending in " S" also proves that the node has neither.
                if (node.syncJob() != 0)
                    text += " j" + std::to_string(node.syncJob());
                if (node.fileSyncState() != 0)
                    text += " s" + std::to_string(node.fileSyncState());
                lines.push_back(text);
            };
            at.enumerateSubFolders([&](const std::string&, const std::shared_ptr<YVMergeFolder>& sub, bool&) {
                line(*sub, path + "/" + sub->name());
                walk(*sub, path + "/" + sub->name());
            });
            at.enumerateSubFiles([&](const std::string&, const std::shared_ptr<YVMergeFile>& node, bool&) {
                line(*node, path + "/" + node->name());
            });
        };
        if (const auto rootNode = tree().getRootNode())
            walk(*rootNode, "");
        // Sorted because the order of enumeration is not part of what the tests check; expected
        // lists go through the same sort.
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // The failed items as "serverPath code".
    std::vector<std::string> failedItems() const
    {
        std::vector<std::string> lines;
        // A failed read counts as an empty list here, so a test that expects items fails on the
        // comparison and does not throw.
        for (const auto& item : facade_->getFailItems().value_or(std::vector<YVFailItemInfo>()))
            lines.push_back(item.serverPath() + " " + std::to_string(item.errCode));
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    std::size_t requestCount(const std::string& path) { return control().requestsTo(path).size(); }

    // The remote log's timer hands work to the worker pool until the process ends: make the pool first
    // so that it is destroyed last.
    const bool poolFirst_ = (platform::WorkerPool::shared(), true);
    yvtest::TestHome home_;
    yvtest::TempDir data_{"yv-server-load"};
    // Declared after data_, so it is also destroyed before the directory it stores in.
    yvtest::LocalDriveService service_;
    platform::ManualClock clock_;
    // Declared after clock_, so the clock outlives the database that was made over it.
    std::unique_ptr<YVSyncDataBaseMgr> database_;
    std::shared_ptr<YVDBMgr> facade_;
    fs::path root_;
    std::shared_ptr<buildtest::RecordingEngine> engine_;
    std::string rootKey_;
};

} // namespace serverloadtest
