/*
 * Drives a sync pass on a thread of the test's own and lets a test look at both ends of it: the
 * queues before a job is applied and the tasks that come out after. A test adds setting rows and
 * nodes first, then calls startPass, adds its jobs while the decision is held, and lets the loop
 * have them with releaseDecision. The records are written by the pass and the tasks while the test
 * reads them, so each has its lock and most checks wait for a record instead of reading it once.
 * Several objects used here are process-wide, so TearDown ends the pass and puts them back before
 * the fixture's members go.
 */
#pragma once

// The sync engine in process over a real encrypted database with its sync-setting rows and a tree made
// by the test. The build and the decider are scripted (EngineTreeWork): the build installs the test's
// tree, the decision pass can be held open (the engine runs, its loop has not started: jobs stay in
// the queues), and each applied job is recorded and answered with the node the test names. Tasks go to
// the real task manager with a recording dispatcher.

#include "app/database/YVDBManager.h"
#include "app/database/YVDBMgr.h"
#include "app/database/YVFailItemInfo.h"
#include "app/database/YVLocalSyncInfo.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/YVCoreSyncEngine.h"
#include "app/engine/YVCoreSyncManager.h"
#include "app/engine/YVDispatchSyncAction.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/engine/seam/YVJobInfo.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/synctree/YVMergeExtension.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "platform/time/Clock.h"
#include "tests/engine/RootFolderNames.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/CallLog.h"
#include "tests/support/RecordingEngineHosts.h"
#include "tests/support/TempDir.h"
#include "tests/synctree/TreeTestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace enginetest {

// What a job looks like in the records: "event local|server [> dest]".
inline std::string describeJob(const YVJobInfo& job)
{
    // For example, event 5 on a server path gives "5 /My Drive.localized/Docs/b.txt", and event 9
    // from F to G gives "9 <path of F> > <path of G>".
    std::string text = std::to_string(static_cast<int>(job.eventType)) + " ";
    text += job.localPath.empty() ? job.serverPath : job.localPath;
    // A local add carries its own path as destination too, so the suffix is dropped when the two
    // are equal. A server job has no local path, so its destination is shown whenever it is set.
    if (!job.destPath.empty() && job.destPath != job.localPath)
        text += " > " + job.destPath;
    return text;
}

// The build, loads and decider of a pass, scripted by the test.
class EngineTreeWork : public YVCoreSyncEngine::TreeWork, public yvtest::CallLog
{
public:
    std::function<void()> onBuild;
    // Asked for both local and server jobs. While it is unset the job is recorded and answered
    // with no node.
    std::function<std::shared_ptr<YVMergeBase>(const YVJobInfo&)> nodeFor;
    // While this is unset each server list counts as loaded; a test sets it to return false to see
    // what the engine does when a list fails.
    std::function<bool(const std::shared_ptr<YVMergeFolder>&)> serverListLoads;
    // The failure the group or shared-drive refresh reports; none when it succeeds.
    std::optional<YVError> rootRefreshFailure;

    void buildCacheTree() override
    {
        // The call is recorded before the hook runs, so a test can wait for "build" and act while
        // the hook is still busy, as the stop test does with a request that hangs.
        add("build");
        if (onBuild)
            onBuild();
    }
    void loadChildrenItems(const std::shared_ptr<YVMergeFolder>& folder, const LoadFailure&) override
    {
        add("children " + folder->name());
    }
    void updateSubRootFolderInGroupAndPublic(const std::shared_ptr<YVMergeFolder>& root,
                                             const LoadFailure& failure) override
    {
        add("refresh " + root->name());
        // The failure is reported from inside the call, before it returns, through a pointer to
        // this object's own member; a test changes that member only between calls.
        if (rootRefreshFailure)
            failure(root, false, &*rootRefreshFailure);
    }
    bool loadServerListForNode(const std::shared_ptr<YVMergeFolder>& folder) override
    {
        add("list " + folder->name());
        return serverListLoads ? serverListLoads(folder) : true;
    }
    void buildNextTreeNode(const std::shared_ptr<YVMergeFolder>& folder) override { add("next " + folder->name()); }
    void loadTreeLocalAllSubItemsUnderNode(const std::shared_ptr<YVMergeFolder>& folder,
                                           const std::vector<YVFileInformationDB>&) override
    {
        add("local " + folder->name());
    }
    void startDetermineNode(const std::shared_ptr<YVMergeFolder>&) override
    {
        add("determine all");
        // The flag is set and announced under the lock that the wait then gives up, so
        // waitInDecision sees the pass here and holdDecision(false) can let it go. If no hold is
        // set, the condition is already true and the pass goes straight through.
        std::unique_lock lock(mutex_);
        inDecision_ = true;
        changed_.notify_all();
        // The limit keeps a test that forgets to release the pass from hanging for good: after 30
        // seconds the pass goes on as if released.
        changed_.wait_for(lock, std::chrono::seconds(30), [this] { return !holdDecision_; });
        // Cleared on the way out, so that a wait for a later pass is not answered by this one.
        inDecision_ = false;
    }
    void determineNode(const std::shared_ptr<YVMergeBase>& node) override { add("determine " + node->name()); }
    void determineNodeForChildren(const std::shared_ptr<YVMergeFolder>& folder) override
    {
        add("determine children " + folder->name());
    }
    std::shared_ptr<YVMergeBase> applyJob_Local(const std::shared_ptr<YVJobInfo>& job) override
    {
        add("apply " + describeJob(*job));
        return nodeFor ? nodeFor(*job) : nullptr;
    }
    std::shared_ptr<YVMergeBase> applyJob_Server(const std::shared_ptr<YVJobInfo>& job) override
    {
        add("apply " + describeJob(*job));
        return nodeFor ? nodeFor(*job) : nullptr;
    }

    void holdDecision(bool hold)
    {
        std::lock_guard lock(mutex_);
        holdDecision_ = hold;
        changed_.notify_all();
    }
    // True only if the pass is inside its decision at the moment of looking. Without a hold the
    // pass may be in and out again unseen, so this is for held passes.
    bool waitInDecision()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return inDecision_; });
    }
    void clearCalls() { clear(); }

private:
    // Guards the two flags below; the recorded calls are kept by the base class.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool holdDecision_ = false;
    bool inDecision_ = false;
};

// Each task's node and job as the dispatcher got them.
class RecordingDispatch : public YVDispatchSyncAction
{
public:
    // Kept apart from the dispatcher because the maker set in SetUp makes a new one on each call;
    // they all write to this one log and share its ownership.
    struct Log
    {
        std::mutex mutex;
        std::vector<std::string> tasks;
    };
    explicit RecordingDispatch(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    void syncFileTask(const std::shared_ptr<YVMergeFile>& node) override { add(*node); }
    void syncFolderTask(const std::shared_ptr<YVMergeFolder>& node) override { add(*node); }

private:
    void add(const YVMergeBase& node)
    {
        std::lock_guard lock(log_->mutex);
        // The line is the number of the node's job and its path from the sync root, such as "2 /My
        // Drive.localized/Docs/F/a.txt". The node itself is left as it was, so its job and state
        // can still be checked afterwards.
        log_->tasks.push_back(std::to_string(node.syncJob()) + " " + node.getRelativePath());
    }
    std::shared_ptr<Log> log_;
};

class EngineCore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        YVUserDefaults::setObject("LastUsername", "ann");
        YVPreferences::setUserIDNum("1001");
        databaseManager = std::make_unique<YVSyncDataBaseMgr>(databaseClock);
        // The shared pointer does not own the manager; the fixture does, which is why TearDown
        // clears it before the manager is destroyed.
        YVSyncDataBaseMgr::setShared(databaseManager.get());
        // A failure here ends SetUp early, but the framework still runs TearDown, so TearDown has
        // to cope with a pass that was never started.
        ASSERT_TRUE(databaseManager->setupDatabaseWithUser("ann", "1001"));
        database = databaseManager->getDBMgr();
        rootPath = (home.root() / "Sync").string();
        for (const char* name : {kMyDrive, kShared, kGroup, kPublic})
            std::filesystem::create_directories(std::filesystem::path(rootPath) / name);

        root->setLocalPath(rootPath);
        root->setServerPath(std::string("/"));
        root->setIsRoot(true);
        // The same four names as on disk above, so that the tree and the disk agree before a test
        // adds anything.
        for (const char* name : {kMyDrive, kShared, kGroup, kPublic}) {
            auto made = treetest::folder(name);
            made->setExistPos(YVExistPosition::Local, true);
            root->addSubItem(made);
        }
        auto& tasks = YVCoreSyncManager::defaultManager();
        // The log is captured by value: a dispatcher that outlives the fixture still writes to a
        // live log.
        tasks.setDispatchActionMaker([log = taskLog] { return std::make_unique<RecordingDispatch>(log); });
        engine->setRootPath(rootPath);
        engine->setTreeWork(work);
        // The tree is handed to the manager by the build, not here. It is the same root object the
        // tests add to, so nodes added before the pass are in the tree it installs.
        work->onBuild = [this] { YVTreeNodeManger::shareManager().setTree(root, rootPath); };
    }

    void TearDown() override
    {
        // First of all the pass is stopped and joined, since it uses the engine, the tree and the
        // database that the next steps take away.
        stopPass();
        auto& tasks = YVCoreSyncManager::defaultManager();
        tasks.cancleAllOperation();
        tasks.setDispatchActionMaker(nullptr);
        YVTreeNodeManger::shareManager().setDelegate(nullptr);
        YVTreeNodeManger::shareManager().setTree(nullptr, std::string());
        YVTreeNodeManger::shareManager().clean();
        YVCoreSyncController::sharedInstance().setSyncEngineStoped(false);
        // Cleared before the reset, so the shared pointer does not point at a destroyed manager.
        YVSyncDataBaseMgr::setShared(nullptr);
        databaseManager.reset();
        YVDBManager::shareManager().closeDB();
    }

    // A sync-setting row of a folder (or file) given by its path from the sync root.
    void selectRow(YVSyncTarget target, const std::string& relative, bool isDir = true)
    {
        YVLocalSyncInfo row;
        row.isDir = isDir ? 1 : 0;
        row.syncInfoType = static_cast<std::int64_t>(target);
        // The relative path must begin with a slash, because the two are simply joined: "/My
        // Drive.localized/Docs" becomes that path below the sync root, and the key becomes
        // "conf/My Drive.localized/Docs".
        row.setLocalPath(rootPath + relative);
        row.setServerPath(relative);
        row.resourceKey = "conf" + relative;
        ASSERT_TRUE(database->addConfigInfo(row));
        // The row has to be in the database before the setting is reloaded, and the tree is told
        // after that.
        YVSyncDataBaseMgr::shareManager().reloadSyncConfig();
        YVTreeNodeManger::shareManager().syncSettingListChanged();
    }

    std::shared_ptr<YVMergeFolder> rootFolder(const char* name) const { return root->getSubFolderByNameHash(name); }

    // A folder (created on disk too) under the given parent node.
    std::shared_ptr<YVMergeFolder> addFolder(const std::shared_ptr<YVMergeFolder>& parent, const std::string& name)
    {
        auto made = treetest::folder(name);
        made->setExistPos(YVExistPosition::Local, true);
        parent->addSubItem(made);
        // Asked for after the node is attached, since the full path runs through its parents up to
        // the root's local path.
        std::filesystem::create_directories(made->getFullPath(YVExistPosition::Local).value_or(""));
        return made;
    }
    // Makes the node only; nothing is written to disk, unlike addFolder. A test that needs the
    // file itself has to create it.
    std::shared_ptr<YVMergeFile> addFile(const std::shared_ptr<YVMergeFolder>& parent, const std::string& name)
    {
        auto made = treetest::node(name);
        made->setExistPos(YVExistPosition::Local, true);
        parent->addSubItem(made);
        return made;
    }

    std::string local(const std::string& relative) const { return rootPath + relative; }

    // Runs a pass on its own thread, held in its decision pass until released.
    void startPass(bool holdDecision = true)
    {
        // Set before the thread exists, otherwise the pass could run through its decision before
        // the hold is in place.
        work->holdDecision(holdDecision);
        // A pass that ended before counts as ended only once this one has built its tree.
        const std::size_t buildsBefore = work->callsStarting("build").size();
        passThread = std::thread([this] { engine->proccessSync(); });
        if (holdDecision)
            ASSERT_TRUE(work->waitInDecision());
        else
            // Running is said before the pass has cleared a pause of the pass before; its tree's build comes after.
            ASSERT_TRUE(
                yvtest::waitFor([this, buildsBefore] { return work->callsStarting("build").size() > buildsBefore; }));
    }
    void releaseDecision() { work->holdDecision(false); }
    // Does nothing when no pass is running, so a test may call it and TearDown may call it again.
    // The stop comes before the release so that a held pass leaves its decision with the stop
    // already asked for, instead of starting on the queued jobs.
    void stopPass()
    {
        if (!passThread.joinable())
            return;
        engine->stopSyncEngine();
        work->holdDecision(false);
        passThread.join();
    }
    // The path goes into the local or the server field by isLocal, and the other stays empty.
    // Local jobs take a full path, as local() makes it, and server jobs take one from the sync
    // root.
    std::shared_ptr<YVJobInfo> job(YVChangeEvent event, const std::string& path, const std::string& dest = {},
                                   bool isFolder = false, YVSyncTarget target = YVSyncTarget::Personal,
                                   bool isLocal = false)
    {
        auto made = std::make_shared<YVJobInfo>();
        made->eventType = event;
        (isLocal ? made->localPath : made->serverPath) = path;
        made->destPath = dest;
        made->isFolder = isFolder;
        made->syncType = target;
        return made;
    }
    // The high-priority jobs come first and are marked "high "; within each queue the order is the
    // engine's own.
    std::vector<std::string> queued() const
    {
        std::vector<std::string> lines;
        for (const auto& each : engine->highPriorityQueue())
            lines.push_back("high " + describeJob(*each));
        for (const auto& each : engine->normalQueue())
            lines.push_back(describeJob(*each));
        return lines;
    }
    void clearTasks()
    {
        std::lock_guard lock(taskLog->mutex);
        taskLog->tasks.clear();
    }
    // Returns a copy made under the lock, so a test can compare it while further tasks are being
    // recorded.
    std::vector<std::string> tasks() const
    {
        std::lock_guard lock(taskLog->mutex);
        return taskLog->tasks;
    }

    yvtest::TestHome home;
    platform::ManualClock databaseClock;
    std::unique_ptr<YVSyncDataBaseMgr> databaseManager;
    std::shared_ptr<YVDBMgr> database;
    std::string rootPath;
    // These recorders are declared before the engine, so they are destroyed after the fixture lets
    // go of it.
    yvtest::RecordingFinderSyncBridge bridge;
    yvtest::RecordingESConnector connector;
    yvtest::RecordingAppDelegate app;
    treetest::RecordingServices services;
    std::shared_ptr<YVMergeRootFolder> root = std::make_shared<YVMergeRootFolder>();
    std::shared_ptr<EngineTreeWork> work = std::make_shared<EngineTreeWork>();
    std::shared_ptr<YVCoreSyncEngine> engine = std::make_shared<YVCoreSyncEngine>();
    std::shared_ptr<RecordingDispatch::Log> taskLog = std::make_shared<RecordingDispatch::Log>();
    // Must be joined before the fixture is destroyed, because destroying a joinable std::thread
    // ends the process; stopPass in TearDown sees to that.
    std::thread passThread;
};

} // namespace enginetest
