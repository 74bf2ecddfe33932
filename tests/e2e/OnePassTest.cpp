// One pass end to end over the demo account: the real build and decider, the real task manager, and a
// recording dispatcher in place of the transfers. Every node that needs work becomes one task with its
// job; a file written while the pass serves its queues becomes one Upload task; Finder requests reach the
// decider as their jobs.
#include "tests/e2e/E2EFixture.h"
#include "tests/e2e/ObservedTreeWork.h"

#include "app/engine/YVCoreSyncEngine.h"
#include "app/engine/YVCoreSyncManager.h"
#include "app/engine/YVDispatchSyncAction.h"
#include "app/engine/YVSyncTreeWork.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/engine/seam/YVJobInfo.h"
#include "app/shell/YVHeadlessStart.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVSyncJob.h"

#include <map>
#include <mutex>

namespace {

using namespace e2etest;

// What the engine and the task manager did, as lines.
struct OnePassLog
{
    std::mutex mutex;
    std::vector<std::string> tasks;   // "job relativePath"
    std::vector<std::string> applied; // "event localPath"

    void add(std::vector<std::string>& to, std::string line)
    {
        std::lock_guard lock(mutex);
        to.push_back(std::move(line));
    }
    std::vector<std::string> copy(const std::vector<std::string>& of)
    {
        std::lock_guard lock(mutex);
        return of;
    }
};

class OnePassDispatch : public YVDispatchSyncAction
{
public:
    explicit OnePassDispatch(std::shared_ptr<OnePassLog> log) : log_(std::move(log)) {}
    void syncFileTask(const std::shared_ptr<YVMergeFile>& node) override { add(*node); }
    void syncFolderTask(const std::shared_ptr<YVMergeFolder>& node) override { add(*node); }

private:
    void add(const YVMergeBase& node)
    {
        log_->add(log_->tasks, std::to_string(node.syncJob()) + " " + node.getRelativePath());
    }
    std::shared_ptr<OnePassLog> log_;
};


class OnePass : public E2E
{
protected:
    void SetUp() override
    {
        E2E::SetUp();
        if (HasFatalFailure())
            return;
        YVCoreSyncManager::defaultManager().setDispatchActionMaker(
            [log = log_] { return std::make_unique<OnePassDispatch>(log); });
    }
    void TearDown() override
    {
        if (started_) {
            EXPECT_TRUE(YVHeadlessStart::stop(std::chrono::seconds(5), true));
        }
        YVCoreSyncManager::defaultManager().setDispatchActionMaker(nullptr);
        YVCoreSyncController::sharedInstance().syncEngine().setTreeWork(std::make_shared<YVSyncTreeWork>());
    }

    void startPass()
    {
        std::string error;
        ASSERT_TRUE(YVHeadlessStart::start(options(), session_, error)) << error;
        started_ = true;
        // The start installs the program's tree work; the recording one takes its place before any job.
        YVCoreSyncController::sharedInstance().syncEngine().setTreeWork(std::make_shared<ObservedTreeWork>(
            [log = log_](const YVJobInfo& job) {
                log->add(log->applied, std::to_string(static_cast<int>(job.eventType)) + " " + job.localPath);
            },
            nullptr));
        ASSERT_TRUE(yvtest::waitFor([] { return YVHeadlessStart::isReadyForRequests(); }, kE2EWait));
    }
    // The tasks once the task manager has ended every task handed to it.
    std::vector<std::string> settledTasks()
    {
        auto& tasks = YVCoreSyncManager::defaultManager();
        EXPECT_TRUE(yvtest::waitFor([&] { return tasks.isCompletedAllTasks(); }, kE2EWait));
        return log_->copy(log_->tasks);
    }
    // How many recorded lines equal `line`.
    static long countOf(const std::vector<std::string>& lines, const std::string& line)
    {
        return std::count(lines.begin(), lines.end(), line);
    }

    std::shared_ptr<OnePassLog> log_ = std::make_shared<OnePassLog>();
    bool started_ = false;
};

TEST_F(OnePass, EveryNodeThatNeedsWorkBecomesOneTask)
{
    startPass();
    if (HasFatalFailure())
        return;
    // A fresh sync root: every item of the drive becomes a placeholder, each by one task.
    std::vector<std::string> expected;
    for (auto line : serverTreeLines()) {
        if (line.ends_with("/"))
            line.pop_back();
        else
            line.erase(line.rfind(' '));
        expected.push_back(std::to_string(static_cast<int>(YVSyncJob::CreatePlacheHolder)) + " /" + kMyDriveName +
                           line);
    }
    ASSERT_FALSE(expected.empty());
    auto tasks = settledTasks();
    std::sort(tasks.begin(), tasks.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tasks, expected);
}

TEST_F(OnePass, FileWrittenDuringTheLoopIsOneUploadTask)
{
    startPass();
    if (HasFatalFailure())
        return;
    // The pass's own tasks first: one per item of the drive.
    const auto before = serverTreeLines().size();
    ASSERT_TRUE(yvtest::waitFor([&] { return settledTasks().size() == before; }, kE2EWait));
    const std::string relative = std::string("/") + kMyDriveName + "/Written during the pass.txt";
    const std::string local = syncRoot().string() + relative;
    yvtest::writeFile(local, "new words\n");
    const std::string upload = std::to_string(static_cast<int>(YVSyncJob::Upload)) + " " + relative;
    ASSERT_TRUE(yvtest::waitFor([&] { return countOf(log_->copy(log_->tasks), upload) >= 1; }, kE2EWait));
    const auto tasks = settledTasks();
    EXPECT_EQ(countOf(tasks, upload), 1);
    EXPECT_EQ(tasks.size(), before + 1);
}

TEST_F(OnePass, FinderRequestsReachTheDeciderAsTheirJobs)
{
    startPass();
    if (HasFatalFailure())
        return;
    const auto items = serverTreeLines().size();
    ASSERT_TRUE(yvtest::waitFor([&] { return settledTasks().size() == items; }, kE2EWait));
    // A placeholder the pass made: its task has ended, so nothing holds a request for it.
    const std::string path = syncRoot().string() + "/" + kMyDriveName + "/Welcome.txt";
    const std::vector<std::pair<std::int64_t, YVChangeEvent>> requests{{0, YVChangeEvent::LocalUserStore},
                                                                       {1, YVChangeEvent::LocalFree},
                                                                       {19, YVChangeEvent::LocalUserCache},
                                                                       {20, YVChangeEvent::LocalResync}};
    std::vector<std::string> expected;
    for (const auto& [action, event] : requests) {
        expected.push_back(std::to_string(static_cast<int>(event)) + " " + path);
        YVCoreSyncController::finderMenuTask(path, action);
        EXPECT_TRUE(yvtest::waitFor([&] { return log_->copy(log_->applied) == expected; }, kE2EWait))
            << "action " << action;
        settledTasks();
    }
    EXPECT_EQ(log_->copy(log_->applied), expected);
}

} // namespace
