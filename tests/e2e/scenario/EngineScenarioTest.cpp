// The engine under load from every side at once, meant for the thread checker: for a while the local tree
// is edited, renamed, moved and deleted through the watcher, two threads change the service and hand in
// the server jobs push would bring, and the engine is paused, resumed, stopped and started again twice.
// When the changes stop, the local folder and the service's tree end up equal. The user confirms every
// deletion the program asks about (a file removed while the program was stopped is asked about first).
#include "tests/e2e/E2EFixture.h"

#include "app/engine/YVCoreSyncEngine.h"
#include "app/engine/YVCoreSyncManager.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/engine/seam/YVJobInfo.h"
#include "app/localfolder/YVDeleteAlertManager.h"
#include "app/localfolder/YVTipsAlert.h"
#include "app/shell/YVHeadlessStart.h"
#include "platform/core/MainQueue.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

namespace {

using namespace e2etest;
using namespace std::chrono_literals;

constexpr int kFilesPerFolder = 50;
constexpr auto kChangeTime = 30s;
// The thread checker slows everything down several times; this bounds the settling after the changes.
constexpr auto kSettleWait = std::chrono::seconds(240);

// The user's answer to every delete confirmation: yes.
class ConfirmingDeletions final : public YVDeleteAlertManager
{
public:
    ConfirmingDeletions() { YVDeleteAlertManager::setShared(this); }
    ~ConfirmingDeletions() override { YVDeleteAlertManager::setShared(nullptr); }
    void deleteAlert(const std::string&, std::int64_t, bool, bool, Completion complete) override
    {
        platform::MainQueue::shared().post([complete] { complete(true); });
    }
    void setIsEventDropped(bool) override {}
    void setIsStopWatch(bool) override {}
};

// The user settles every conflict the program asks about: the newer side wins.
class UsingTheNewerSide final : public YVTipsAlert
{
public:
    UsingTheNewerSide() { YVTipsAlert::setShared(this); }
    ~UsingTheNewerSide() override { YVTipsAlert::setShared(nullptr); }
    void showOnlineFileCopyOutAlert() override {}
    int showConflictAlertWithAccessoryView(YVConflictView&) override { return kConflictAnswerUseRecent; }
    int showConflictAlertWithAccessoryView2(YVConflictView&) override { return kConflictAnswerUseRecent; }
};

class EngineScenario : public E2E
{
protected:
    void TearDown() override
    {
        stopChanges();
        if (started_) {
            EXPECT_TRUE(YVHeadlessStart::stop(std::chrono::seconds(10), true));
        }
        YVCoreSyncManager::defaultManager().setDispatchActionMaker(nullptr);
    }

    // Starts the program with its executor and waits until it takes requests.
    void startProgram()
    {
        YVHeadlessStart::installTaskExecutor();
        std::string error;
        ASSERT_TRUE(YVHeadlessStart::start(options(), session_, error)) << error;
        started_ = true;
        ASSERT_TRUE(yvtest::waitFor([] { return YVHeadlessStart::isReadyForRequests(); }, kE2EWait));
    }
    void restartProgram()
    {
        ASSERT_TRUE(YVHeadlessStart::stop(std::chrono::seconds(10), true));
        started_ = false;
        std::string error;
        ASSERT_TRUE(YVHeadlessStart::start(options(), session_, error)) << error;
        started_ = true;
    }

    std::string folderKey(const std::string& path)
    {
        return control().itemAtPath(control().personalRootKey(), path)->at("resourceKey");
    }

    // The job a push message about a change inside the folder becomes.
    static void handInFolderUpdate(const std::string& folderPath, const std::string& folderKey)
    {
        auto job = std::make_shared<YVJobInfo>();
        job->serverPath = std::string("/") + kMyDriveName + folderPath;
        job->resourceKey = folderKey;
        job->isFolder = true;
        job->syncType = YVSyncTarget::Personal;
        job->eventType = YVChangeEvent::ServerFolderUpdate;
        YVCoreSyncController::sharedInstance().addJobToSyncEngine(job);
    }

    // Local edits, renames, moves, creations and deletions of the files below /Scenario/L1 and /Scenario/L2.
    void editLocally()
    {
        std::mt19937 random(7);
        const fs::path folders[2] = {myDrive() / "Scenario/L1", myDrive() / "Scenario/L2"};
        std::vector<fs::path> files;
        for (const auto& folder : folders)
            for (int i = 0; i < kFilesPerFolder; ++i)
                files.push_back(folder / ("f" + std::to_string(i)));
        int serial = 0;
        while (!stopping_) {
            std::this_thread::sleep_for(100ms);
            const std::size_t at = random() % files.size();
            const fs::path file = files[at];
            std::error_code failure;
            switch (random() % 5) {
            case 0: {
                std::ofstream(file, std::ios::app) << "local edit " << serial++ << "\n";
                break;
            }
            case 1: {
                const fs::path renamed = file.parent_path() / ("r" + std::to_string(serial++));
                fs::rename(file, renamed, failure);
                if (!failure)
                    files[at] = renamed;
                break;
            }
            case 2: {
                const fs::path other = file.parent_path() == folders[0] ? folders[1] : folders[0];
                const fs::path moved = other / ("m" + std::to_string(serial++));
                fs::rename(file, moved, failure);
                if (!failure)
                    files[at] = moved;
                break;
            }
            case 3:
                fs::remove(file, failure);
                files[at] = file.parent_path() / ("n" + std::to_string(serial++));
                break;
            default:
                std::ofstream(file.parent_path() / ("c" + std::to_string(serial++))) << "created locally\n";
                break;
            }
        }
    }

    // Server changes to one folder, each followed by the job push would bring for it.
    void changeOnTheService(const std::string& folderPath, unsigned seed)
    {
        std::mt19937 random(seed);
        const std::string key = folderKey(folderPath);
        std::vector<std::string> names;
        for (int i = 0; i < kFilesPerFolder; ++i)
            names.push_back("f" + std::to_string(i));
        int serial = 0;
        while (!stopping_) {
            std::this_thread::sleep_for(150ms);
            const std::size_t at = random() % names.size();
            const auto item = control().itemAtPath(control().personalRootKey(), folderPath + "/" + names[at]);
            switch (random() % 4) {
            case 0:
                control().makeFile(key, names[at], "server edit " + std::to_string(serial++) + "\n");
                break;
            case 1:
                if (item) {
                    const std::string renamed = "s" + std::to_string(serial++);
                    control().move(item->at("resourceKey"), key, renamed);
                    names[at] = renamed;
                }
                break;
            case 2:
                if (item)
                    control().remove(item->at("resourceKey"));
                names[at] = "g" + std::to_string(serial++);
                break;
            default:
                control().makeFile(key, "a" + std::to_string(serial++), "added on the service\n");
                break;
            }
            handInFolderUpdate(folderPath, key);
        }
    }

    void startChanges()
    {
        workers_.emplace_back([this] { editLocally(); });
        workers_.emplace_back([this] { changeOnTheService("/Scenario/S1", 11); });
        workers_.emplace_back([this] { changeOnTheService("/Scenario/S2", 13); });
    }
    void stopChanges()
    {
        stopping_ = true;
        for (auto& worker : workers_)
            worker.join();
        workers_.clear();
    }

    ConfirmingDeletions confirmation_;
    UsingTheNewerSide conflicts_;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> workers_;
    bool started_ = false;
};

TEST_F(EngineScenario, EditsOnBothSidesWithPausesAndRestartsEndInEqualTrees)
{
    const std::string scenario = control().makeFolder(control().personalRootKey(), "Scenario").at("resourceKey");
    for (const char* name : {"L1", "L2", "S1", "S2"}) {
        const std::string folder = control().makeFolder(scenario, name).at("resourceKey");
        control().makeFiles(folder, kFilesPerFolder, "f", false, 512);
    }
    startProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(yvtest::waitFor([] { return YVCoreSyncManager::defaultManager().isCompletedAllTasks(); }, kE2EWait));
    // Kept local, so that local edits change real content.
    YVHeadlessStart::keepLocal(std::string("/") + kMyDriveName);
    ASSERT_TRUE(treesMatch(std::chrono::duration_cast<std::chrono::milliseconds>(kSettleWait)));

    startChanges();
    auto& controller = YVCoreSyncController::sharedInstance();
    const auto tenth = kChangeTime / 10;
    for (int round = 0; round < 2 && !HasFatalFailure(); ++round) {
        std::this_thread::sleep_for(tenth);
        controller.syncEngine().pauseSyncTask(true);
        std::this_thread::sleep_for(tenth);
        controller.syncEngine().pauseSyncTask(false);
        std::this_thread::sleep_for(tenth);
        restartProgram();
        std::this_thread::sleep_for(2 * tenth);
    }
    stopChanges();
    if (HasFatalFailure())
        return;
    // A last pass picks up whatever a stop cut short.
    restartProgram();
    EXPECT_TRUE(treesMatch(std::chrono::duration_cast<std::chrono::milliseconds>(kSettleWait)));
}

} // namespace
