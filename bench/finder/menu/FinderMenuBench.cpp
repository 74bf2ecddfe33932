// The file manager's context menu under load, in private runtime and home folders:
// - a tree of 10,000 nodes (100 folders of 99 files) with share-link settings cached; the time from the
//   menu broadcast to the menu description (message 6) at a listener in the module's role, through the
//   application's bridge and yorvi-sync-helper: p50 and p99 of 300 menus for one file and for 50 files;
// - the folder walk of those 10,000 items: badge messages per second until the module had them all.
// Prints figures and the proposed goal (p99 <= 20 ms). Never fails.

#include "app/finder/YVFinderSyncChannelBridge.h"
#include "app/finder/channel/FinderChannelNames.h"
#include "app/finder/channel/FinderConnector.h"
#include "app/finder/menu/YVFinderMenuAction.h"
#include "app/finder/menu/YVFinderMenuShow.h"
#include "app/synctree/YVBuildTreeNodeDelegate.h"
#include "app/synctree/YVExistPosition.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "app/synctree/YVStoreState.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "platform/channel/BroadcastPoster.h"
#include "platform/dispatch/SharedWorkEnd.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One folder and its files make 1 + 99 = 100 items, so the tree holds 100 * 100 = 10,000. The
// files per folder must stay at 50 or more, because main takes the first 50 files of one folder
// for its larger selection.
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 99;
// With 300 samples the p99 is the sorted entry at 300 * 99 / 100 = 297, the third slowest menu, so
// two outliers do not move it.
constexpr int kMenus = 300;
constexpr double kGoalMs = 20;

// Stands in for the application's delegate. The tree is made by hand in buildTree, so the build
// callbacks do nothing, while the two queries report a finished tree and a running engine.
struct FinishedTree : YVBuildTreeNodeDelegate
{
    void buildTreeCompleted(const std::shared_ptr<YVMergeRootFolder>&) override {}
    void buildTreeFailed(std::int64_t, const std::optional<std::string>&, const std::optional<YVError>&) override {}
    std::string buildTreeWithRootPath() override { return {}; }
    bool isFinishCacheTreeForSync() override { return true; }
    bool isSyncEngineRunning() override { return true; }
};

// The module's side: counts badge updates and hands each menu description's arrival to the waiter.
class ModuleListener
{
public:
    ModuleListener() : connector_(FinderConnector::Role::Extension)
    {
        // Set before connect(), so the first message already finds its handler. The constructor's
        // body runs once all members exist, which matters because the handler uses the mutex, the
        // condition variable and the counters.
        connector_.observeFinderMessage([this](const std::optional<std::string>&, std::int32_t id) {
            if (id == finder_channel::kMenuMessage) {
                // The count changes under the mutex that waitForMenus holds while it tests its
                // condition, so a wake-up cannot fall between that test and the wait.
                std::lock_guard lock(mutex_);
                ++menus_;
                arrived_.notify_all();
            } else if (id == finder_channel::kBadgeUpdateMessage) {
                // Nobody blocks on badges: walkFigures polls the counter, so atomics are enough
                // here. The arrival time is kept as raw clock ticks, which lastBadge() turns back
                // into a time point.
                ++badges_;
                lastBadge_ = Clock::now().time_since_epoch().count();
            }
            return std::optional<std::string>(std::string("Received"));
        });
        connector_.connect();
    }
    // Waits for a running total and not for the next arrival, so a description that came before
    // this call still counts. Answers false if the total is not reached within 5 s.
    bool waitForMenus(long count)
    {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, 5s, [&] { return menus_ >= count; });
    }
    long menus()
    {
        std::lock_guard lock(mutex_);
        return menus_;
    }
    long badges() const { return badges_.load(); }
    // Before the first badge this is the clock's epoch, so it means something only once badges()
    // has moved.
    Clock::time_point lastBadge() const { return Clock::time_point(Clock::duration(lastBadge_.load())); }

private:
    FinderConnector connector_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    long menus_ = 0;
    std::atomic<long> badges_{0};
    std::atomic<long long> lastBadge_{0};
};

// Makes each folder and file twice, as a node in memory and as an entry on disk under the same
// name, so paths sent later match both. Fills firstFolderFiles with the disk paths of folder d0
// only, in the order f0 to f98.
std::shared_ptr<YVMergeRootFolder> buildTree(const std::string& root, std::vector<std::string>& firstFolderFiles)
{
    auto tree = std::make_shared<YVMergeRootFolder>();
    tree->setLocalPath(root);
    tree->setServerPath(std::string("/"));
    tree->setIsRoot(true);
    tree->setExistPos(YVExistPosition::Server, true);
    std::shared_ptr<YVMergeFolder> myDrive;
    for (const char* name :
         {"My Drive.localized", "Shared folder.localized", "Group Folder.localized", "Shared Drive.localized"}) {
        auto folder = std::make_shared<YVMergeFolder>();
        folder->setName(name);
        folder->setIsDir(true);
        folder->setExistPos(YVExistPosition::Server, true);
        tree->addSubItem(folder);
        std::filesystem::create_directories(root + "/" + name);
        // The first name in the list becomes the parent of all the generated folders, so "My
        // Drive.localized" has to stay in front: the disk paths below and the walk in main spell
        // it out.
        if (!myDrive)
            myDrive = folder;
    }
    myDrive->setSyncType(YVSyncTarget::Personal);
    for (int i = 0; i < kFolders; ++i) {
        auto folder = std::make_shared<YVMergeFolder>();
        folder->setName("d" + std::to_string(i));
        folder->setIsDir(true);
        folder->setResourceKey("folder-" + std::to_string(i));
        folder->setSyncType(YVSyncTarget::Personal);
        folder->setExistPos(YVExistPosition::Server, true);
        folder->setStoreState(static_cast<std::int64_t>(YVStoreState::Cache));
        folder->setIsShowShareLinkMenu(1);
        folder->setUseOfficeLink(0);
        myDrive->addSubItem(folder);
        const std::string folderPath = root + "/My Drive.localized/" + folder->name();
        std::filesystem::create_directories(folderPath);
        for (int j = 0; j < kFilesPerFolder; ++j) {
            auto file = std::make_shared<YVMergeFile>();
            file->setName("f" + std::to_string(j) + ".docx");
            file->setResourceKey("file-" + std::to_string(i) + "-" + std::to_string(j));
            file->setSyncType(YVSyncTarget::Personal);
            file->setExistPos(YVExistPosition::Server, true);
            file->setStoreState(static_cast<std::int64_t>(YVStoreState::Cache));
            file->setUseOfficeLink(0);
            folder->addSubItem(file);
            const std::string filePath = folderPath + "/" + file->name();
            // The temporary stream closes at the end of the statement, so each file is written out
            // with its one byte before the next is made.
            std::ofstream(filePath).put('x');
            if (i == 0)
                firstFolderFiles.push_back(filePath);
        }
    }
    return tree;
}

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Sends one menu at a time: the next broadcast goes out only after the previous description
// arrived, so samples never overlap. A timeout drops the samples taken so far and prints no
// figures for this label.
void menuFigures(ModuleListener& module, const std::string& label, const std::vector<std::string>& selection)
{
    // Serialized once, outside the timed part, so the cost of building the JSON text is not in the
    // samples.
    const std::string pathsText = nlohmann::json(selection).dump();
    std::vector<double> samples;
    for (int i = 0; i < kMenus; ++i) {
        // Must be read before the post. Read afterwards, it could already include a quick answer,
        // and the wait for one more would run into its timeout.
        const long before = module.menus();
        const auto start = Clock::now();
        platform::BroadcastPoster::post(finder_channel::kWillShowMenuNotification, pathsText);
        if (!module.waitForMenus(before + 1)) {
            std::printf("%s: no menu description within 5 s\n", label.c_str());
            return;
        }
        samples.push_back(milliseconds(Clock::now() - start));
    }
    std::sort(samples.begin(), samples.end());
    const double p50 = samples[samples.size() / 2];
    const double p99 = samples[samples.size() * 99 / 100];
    std::printf("menu for %s: p50 %.2f ms, p99 %.2f ms (goal p99 <= %.0f ms: %s, ratio %.2f)\n", label.c_str(), p50,
                p99, kGoalMs, p99 <= kGoalMs ? "met" : "missed", p99 / kGoalMs);
}

void walkFigures(ModuleListener& module, YVFinderSyncChannelBridge& bridge, const std::string& myDrive)
{
    const long before = module.badges();
    // The generated folders and their files, without the parent folder itself. Used only for the
    // printed rate; the wait below does not depend on it.
    const long expected = kFolders * (kFilesPerFolder + 1);
    const auto start = Clock::now();
    bridge.updateSyncStatusWithFolderPath(myDrive, 2);
    // Covers the sending side only. Messages can still be on their way to the module afterwards,
    // hence the polling below.
    bridge.waitUntilSent(60s);
    // Until the module stopped receiving for half a second.
    long seen = -1;
    // The time of the last change seen. As `seen` starts at -1, the first poll always counts as a
    // change and restarts the quiet period.
    auto still = Clock::now();
    while (Clock::now() - still < 500ms) {
        std::this_thread::sleep_for(20ms);
        if (module.badges() != seen) {
            seen = module.badges();
            still = Clock::now();
        }
    }
    const long received = module.badges() - before;
    // Ends at the last badge and not at the end of the loop, so the quiet half second is left out.
    // If the last one came 400 ms after the start, the loop runs to about 900 ms, but the rate is
    // 10,000 / 0.4 = 25,000 items/s.
    const double seconds = std::chrono::duration<double>(module.lastBadge() - start).count();
    std::printf("folder walk of %ld items: %.0f items/s, %.0f messages/s at the module (%ld with the lifted "
                "folders) after %.0f ms\n",
                expected, expected / seconds, received / seconds, received, seconds * 1000);
}

} // namespace

int main()
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    // mkdtemp replaces the X characters in place, so this has to be a writable array. The
    // variables set below point into the new folder before the tree, the listener and the bridge
    // are created.
    char folder[] = "/tmp/yv-bench-menu-XXXXXX";
    if (!::mkdtemp(folder))
        return 0;
    ::setenv("XDG_RUNTIME_DIR", folder, 1);
    ::setenv("HOME", folder, 1);
    ::setenv("XDG_CONFIG_HOME", (std::string(folder) + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (std::string(folder) + "/data").c_str(), 1);
    const std::string root = std::string(folder) + "/sync";
    std::vector<std::string> firstFolderFiles;
    YVTreeNodeManger::shareManager().setTree(buildTree(root, firstFolderFiles), root);
    // The manager holds its delegate weakly.
    const auto delegate = std::make_shared<FinishedTree>();
    YVTreeNodeManger::shareManager().setDelegate(delegate);
    YVFinderMenuShow::setSyncBusySource([] { return false; });
    YVFinderMenuShow::setDocumentViewerList(YVFinderMenuShow::fallbackDocumentViewerList());

    // Created ahead of the bridge and outside its block, so the module is listening before the
    // first message is sent and until the bridge is gone.
    ModuleListener module;
    YVFinderSyncChannelBridge::Settings settings;
    settings.helperPath = YV_SYNC_HELPER;
    settings.helperArguments = {"--idle-exit", "120"};
    settings.isSyncEngineStopped = [] { return false; };
    pid_t helper = 0;
    {
        YVFinderSyncChannelBridge bridge(settings);
        bridge.setMenuHandlers([](const std::string& text) { return YVFinderMenuShow::needShowMenu(text); }, {});
        bridge.setupSyncPath(root);
        bridge.waitUntilSent(10s);
        // Read while the bridge still exists, since the process is signalled only after the block
        // has destroyed it.
        helper = bridge.startedHelperPid();
        const auto probe = YVFinderMenuShow::needShowMenu(nlohmann::json({firstFolderFiles.front()}).dump());
        // One menu first: the helper and the module's port are up before the clock runs.
        menuFigures(module, "warm-up", {firstFolderFiles.front()});
        menuFigures(module, "one file", {firstFolderFiles.front()});
        // These all lie in folder d0, so the selection has 50 items with a single parent.
        menuFigures(module, "50 files",
                    std::vector<std::string>(firstFolderFiles.begin(), firstFolderFiles.begin() + 50));
        walkFigures(module, bridge, root + "/My Drive.localized");
    }
    // The check matters beyond a missing helper: kill with pid 0 would signal this program's whole
    // process group.
    if (helper > 0) {
        ::kill(helper, SIGTERM);
    }
    // The manager is shared by the whole process, so its delegate and tree are let go here, before
    // the local delegate ends and the folder is removed.
    YVTreeNodeManger::shareManager().setDelegate(nullptr);
    YVTreeNodeManger::shareManager().setTree(nullptr, std::string());
    std::filesystem::remove_all(folder);
    return 0;
}
