// Push end to end, in process: the program's start with a push broker logs in through the login session,
// and a file added on the service reaches the engine as a job through push, long before any pass timer.
#include "tests/e2e/E2EFixture.h"
#include "tests/e2e/ObservedTreeWork.h"

#include "app/engine/YVCoreSyncEngine.h"
#include "app/engine/YVSyncTreeWork.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/engine/seam/YVJobInfo.h"
#include "app/foundation/YVUserInfo.h"
#include "app/session/YVLoginNeighbours.h"
#include "app/session/records/YVLoginManager.h"
#include "app/shell/YVHeadlessPush.h"
#include "app/shell/YVHeadlessStart.h"

#include <mutex>

namespace {

using namespace e2etest;
using namespace std::chrono_literals;

// The server jobs the engine applied, as "event serverPath" lines.
struct PushJobLog
{
    // Guards `applied`: the tree-work observer appends to it while the test's wait keeps reading
    // it.
    std::mutex mutex;
    std::vector<std::string> applied;

    void add(std::string line)
    {
        std::lock_guard lock(mutex);
        applied.push_back(std::move(line));
    }
    // Hands out a snapshot, so the caller searches it without holding the lock and `add` is
    // blocked only for the copy.
    std::vector<std::string> copy()
    {
        std::lock_guard lock(mutex);
        return applied;
    }
};


class PushLogin : public E2E
{
protected:
    // The argument asks the base fixture for a service with a push broker, whose port the test
    // later passes on as the `mqtt` option.
    PushLogin() : E2E(true) {}

    void SetUp() override
    {
        E2E::SetUp();
        // As the program does: file messages go through the push-to-job adapter.
        YVHeadlessPush::installNeighbours();
    }
    // Push ends before the engine stops. The login manager and the controller are shared by the
    // whole process, so the neighbours, broker and tree work set during the test are put back
    // here; otherwise the next test in this process would inherit them.
    void TearDown() override
    {
        YVHeadlessPush::end();
        if (started_) {
            EXPECT_TRUE(YVHeadlessStart::stop(std::chrono::seconds(5), true));
        }
        YVLoginManager::defaultManager().setNeighbours(YVLoginNeighbours::defaults());
        YVLoginManager::defaultManager().setPushBroker(std::nullopt, std::nullopt);
        YVCoreSyncController::sharedInstance().syncEngine().setTreeWork(std::make_shared<YVSyncTreeWork>());
    }

    // Shared because the observer keeps its own reference: the engine may hold the observer longer
    // than the test body runs.
    std::shared_ptr<PushJobLog> log_ = std::make_shared<PushJobLog>();
    // Set only after a successful start, so a test that fails before that does not stop a program
    // that never ran.
    bool started_ = false;
};

TEST_F(PushLogin, FileAddedOnTheServiceReachesTheEngineThroughPush)
{
    // `this->` is needed: the new variable already hides the method of the same name inside its
    // own initializer.
    auto options = this->options();
    options.mqtt = YVHeadlessOptions::ConnectTo{"localhost", static_cast<unsigned>(service_.brokerPort())};
    std::string error;
    ASSERT_TRUE(YVHeadlessStart::start(options, session_, error)) << error;
    started_ = true;
    control().post("/admin-functions",
                   {{"list", {{{"functionAuth", true}, {"functionCode", "F056"}, {"userIdNo", session_.userIdNo}}}}});
    // Cleared before the login, so that finding it true afterwards shows that it was set again in
    // between.
    YVUserInfo::singleUserInfo().setIsSupportAutoLogin(false);
    YVHeadlessPush push;
    push.start(*options.mqtt, session_);
    // Waits for any end of the login, not just success, so a failed one is reported at once with
    // its detail.
    ASSERT_TRUE(yvtest::waitFor([&] { return push.outcome() != YVHeadlessPush::Outcome::Waiting; }, kE2EWait));
    ASSERT_EQ(push.outcome(), YVHeadlessPush::Outcome::Finished) << push.detail();
    EXPECT_TRUE(YVLoginManager::defaultManager().getTopicInfo(session_.userIdNo));
    // Logged in as the application is, with the administrator's auto-login permission read.
    EXPECT_EQ(YVLoginManager::defaultManager().loginState(), 2);
    EXPECT_TRUE(yvtest::waitFor([] { return YVUserInfo::singleUserInfo().isSupportAutoLogin(); }, kE2EWait));

    ASSERT_TRUE(YVHeadlessStart::beginSync(options.select, error)) << error;
    // Replaces the engine's tree work with one that reports jobs to the log; jobs applied before
    // this line are not recorded.
    YVCoreSyncController::sharedInstance().syncEngine().setTreeWork(std::make_shared<ObservedTreeWork>(
        nullptr, [log = log_](const YVJobInfo& job) {
            log->add(std::to_string(static_cast<int>(job.eventType)) + " " + job.serverPath);
        }));
    ASSERT_TRUE(yvtest::waitFor([] { return YVHeadlessStart::isReadyForRequests(); }, kE2EWait));

    const std::string documents = control().itemAtPath(control().personalRootKey(), "/Documents")->at("resourceKey");
    control().makeFile(documents, "From push.txt", "pushed words\n");
    // The job names the parent folder, not the new file: the line is the event's number, a space
    // and the server path ending in "/Documents", just as the observer builds it.
    std::string expected = std::to_string(static_cast<int>(YVChangeEvent::ServerFolderUpdate));
    expected.append(" /").append(kMyDriveName).append("/Documents");
    // The tighter bound is part of the check: the job has to come from push, not from a later
    // timed pass.
    EXPECT_TRUE(yvtest::waitFor(
        [&] {
            const auto applied = log_->copy();
            return std::find(applied.begin(), applied.end(), expected) != applied.end();
        },
        10s));
}

} // namespace
