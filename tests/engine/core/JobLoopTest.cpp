/*
 * Runs the engine's job loop on its real queues and checks which job is applied when, what a
 * failed build or listing leads to and what a stop leaves behind. Most tests start a held pass,
 * mark nodes as queued, add jobs, release the decision and then read the "apply" records. Where a
 * job must not run, the test lets the loop take a few turns first, since an absence cannot be
 * waited for. Applied jobs are answered with no node here, so the tree changes only where a test
 * changes it. The last test stops a pass that is in the middle of an HTTP request.
 */
#include "app/engine/YVSyncEngineOperation.h"
#include "app/engine/seam/YVSyncNotifications.h"
#include "platform/core/NotificationCenter.h"
#include "tests/engine/core/EngineCoreFixture.h"
#include "tests/engine/core/SyncStateRecorder.h"

#include "platform/http/HttpTransport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

using namespace enginetest;
using namespace std::chrono_literals;

class JobLoopTest : public EngineCore
{
protected:
    void SetUp() override
    {
        EngineCore::SetUp();
        selectRow(YVSyncTarget::Personal, "/My Drive.localized/Docs");
        docs = addFolder(rootFolder(kMyDrive), "Docs");
        stateRecorder.start();
    }

    std::vector<std::string> applied() const { return work->callsStarting("apply"); }
    // Lets the loop run a few turns.
    static void someTurns() { std::this_thread::sleep_for(350ms); }

    std::shared_ptr<YVMergeFolder> docs;
    SyncStateRecorder stateRecorder;
};

TEST_F(JobLoopTest, HighPriorityJobThatWaitsHoldsUpTheNormalQueue)
{
    auto file = addFile(docs, "a.txt");
    // Makes the file look as if a task of its own were still running, which is what the download
    // below has to wait for.
    file->setIsAddIntoQueue(true);
    startPass();
    auto download = job(YVChangeEvent::LocalUserDownload, local("/My Drive.localized/Docs/a.txt"), {}, false,
                        YVSyncTarget::Personal, true);
    // The priority puts the job in the high-priority queue; the server job after it has none and
    // goes to the normal one.
    download->priority = 2;
    engine->addJob(download);
    // Nothing stands in the way of b.txt itself, so if it is not applied, the reason is the
    // waiting job ahead of it.
    engine->addJob(job(YVChangeEvent::ServerAdd, "/My Drive.localized/Docs/b.txt"));
    releaseDecision();
    someTurns();
    EXPECT_TRUE(applied().empty()) << "the high-priority job waits for its file's task, the normal one behind it";

    file->setIsAddIntoQueue(false);
    ASSERT_TRUE(yvtest::waitFor([&] { return applied().size() == 2; }));
    // Once the file is free, both run in order: event 105 from the high-priority queue, then event
    // 5 from the normal one.
    EXPECT_EQ(applied(), (std::vector<std::string>{"apply 105 " + local("/My Drive.localized/Docs/a.txt"),
                                                   "apply 5 /My Drive.localized/Docs/b.txt"}));
}

TEST_F(JobLoopTest, LocalAddWithoutItsParentGoesToTheTail)
{
    startPass();
    const auto orphan = local("/My Drive.localized/Docs/New/x.txt");
    // The queue starts as x, b, c. The parent of x has no node, so x goes behind c; b and c are
    // applied, and x is left alone in the queue.
    engine->addJob(job(YVChangeEvent::LocalAdd, orphan, orphan, false, YVSyncTarget::Personal, true));
    engine->addJob(job(YVChangeEvent::ServerAdd, "/My Drive.localized/Docs/b.txt"));
    engine->addJob(job(YVChangeEvent::ServerAdd, "/My Drive.localized/Docs/c.txt"));
    releaseDecision();
    ASSERT_TRUE(yvtest::waitFor([&] { return applied().size() == 2; }));
    EXPECT_EQ(applied(), (std::vector<std::string>{"apply 5 /My Drive.localized/Docs/b.txt",
                                                   "apply 5 /My Drive.localized/Docs/c.txt"}));
    EXPECT_EQ(queued(), std::vector<std::string>{"1 " + orphan}) << "alone in its queue it stays first";

    {
        // The loop is running by now and reads the tree on its own thread, so the node has to be
        // added under the tree lock.
        std::lock_guard tree(YVTreeNodeManger::shareManager().treeLock());
        addFolder(docs, "New");
    }
    ASSERT_TRUE(yvtest::waitFor([&] { return applied().size() == 3; }));
    EXPECT_EQ(applied().back(), "apply 1 " + orphan);
}

TEST_F(JobLoopTest, ServerJobWhoseChildrenAreQueuedIsAppliedOnce)
{
    auto folder = addFolder(docs, "F");
    auto child = addFile(folder, "inside.txt");
    // Only the child is marked, not the folder, so the rename of the folder can be held up by
    // nothing but its contents.
    child->setIsAddIntoQueue(true);
    startPass();
    engine->addJob(job(YVChangeEvent::ServerRename, "/My Drive.localized/Docs/F", "/My Drive.localized/Docs/G", true));
    releaseDecision();
    someTurns();
    EXPECT_TRUE(applied().empty()) << "the job waits without touching the tree";

    child->setIsAddIntoQueue(false);
    ASSERT_TRUE(yvtest::waitFor([&] { return applied().size() == 1; }));
    // Gives the loop time to take the job a second time, which the comparison of the whole list
    // would show.
    someTurns();
    EXPECT_EQ(applied(), std::vector<std::string>{"apply 9 /My Drive.localized/Docs/F > /My Drive.localized/Docs/G"});
    EXPECT_TRUE(queued().empty());
}

TEST_F(JobLoopTest, BuildFailures)
{
    // One row is one failure reported by the first build, with what the pass has to do about it.
    struct Case
    {
        const char* name;
        std::int64_t code;
        std::int64_t errorCode;
        int builds;            // builds run by the one call of proccessSync
        bool stopsItself;      // the pass ends without a stop
        std::int64_t failCode; // the failed item of job 9; 0 for none
    };
    // With codes 5 and 4 the same call builds a second time, succeeds and goes on into the loop.
    // With codes 6 and 2 there is one build, the pass ends by itself and a failed item of job 9 is
    // stored, with code 44 or 110.
    const Case cases[] = {
        {"smart build failed: full build at once", 5, 1, 2, false, 0},
        {"change list failed: full build at once", 4, 1, 2, false, 0},
        {"server list failed", 6, 1, 1, true, 44},
        {"name too long", 2, ENAMETOOLONG, 1, true, 110},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Set to the present, so that a cleared time further down can only come from the failure.
        ASSERT_TRUE(database->setLastSyncTime(std::chrono::system_clock::now(), false));
        ASSERT_TRUE(database->removeAllFailItems());
        work->clearCalls();
        stateRecorder.clear();
        int builds = 0;
        // The hook holds references to this turn's variables. That works because the pass is
        // joined, by itself or through stopPass, before the turn ends.
        work->onBuild = [&, code = testCase.code, errorCode = testCase.errorCode] {
            YVTreeNodeManger::shareManager().setTree(root, rootPath);
            // Only the first build reports a failure, so a pass that builds again gets through.
            if (++builds == 1)
                engine->buildTreeFailed(code, local("/My Drive.localized"),
                                        YVError::errorWithDomain("test", errorCode, "build failed"));
        };
        work->holdDecision(false);
        // Started by hand and without a hold, as some of these passes end before they reach their
        // decision and there would be nothing to wait for.
        passThread = std::thread([this] { engine->proccessSync(); });
        if (testCase.stopsItself) {
            // No stop is sent, so the join returns only if the pass ended by itself.
            passThread.join();
        } else {
            // Two builds but one decision: the pass goes on to "determine all" after the build
            // that succeeded.
            ASSERT_TRUE(yvtest::waitFor([&] { return work->callsStarting("determine").size() == 1; }));
            stopPass();
        }
        EXPECT_EQ(builds, testCase.builds);
        const auto lastSync = database->getLastSyncTime();
        // No stored time and a time of zero both count as cleared.
        EXPECT_TRUE(!lastSync || lastSync->time_since_epoch().count() == 0)
            << "every build failure clears the last sync time";
        ASSERT_TRUE(yvtest::waitFor([&] { return stateRecorder.count(5) >= 1; }));
        // The wait above is satisfied by the first report of state 5; this pause lets a second one
        // arrive, so that the count of exactly one means something.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(stateRecorder.count(5), 1);
        const auto failed = database->getFailItems().value_or(std::vector<YVFailItemInfo>{});
        if (testCase.failCode == 0) {
            EXPECT_TRUE(failed.empty());
        } else {
            ASSERT_EQ(failed.size(), 1u);
            EXPECT_EQ(failed[0].syncNo, 9);
            EXPECT_EQ(failed[0].errCode, testCase.failCode);
        }
    }
}

// A folder listing that fails while the job loop runs (a resync) is that folder's failure only: the engine
// goes on with every later job, and the last sync time stands.
TEST_F(JobLoopTest, ListingFailureDuringTheLoopKeepsTheEngineRunning)
{
    startPass();
    releaseDecision();
    someTurns();
    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(database->setLastSyncTime(before, false));
    // The same code 6 ends the pass in the test above, where it comes from the build. Here the
    // loop is already running, and that makes the difference.
    engine->buildTreeFailed(6, local("/My Drive.localized/Docs"), YVError::errorWithDomain("test", 500, "listing"));
    EXPECT_FALSE(engine->isSyncStoped());
    const auto lastSync = database->getLastSyncTime();
    ASSERT_TRUE(lastSync);
    // Compared in whole seconds, so that fractions lost in storing the time do not matter.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(lastSync->time_since_epoch()).count(),
              std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());

    engine->addJob(job(YVChangeEvent::ServerAdd, "/My Drive.localized/Docs/b.txt"));
    ASSERT_TRUE(yvtest::waitFor([&] { return applied().size() == 1; }));
    EXPECT_EQ(applied(), std::vector<std::string>{"apply 5 /My Drive.localized/Docs/b.txt"});
}

TEST_F(JobLoopTest, StopEmptiesTheQueuesAndTellsTheExtension)
{
    startPass();
    engine->addJob(job(YVChangeEvent::ServerAdd, "/My Drive.localized/Docs/b.txt"));
    auto high = job(YVChangeEvent::ServerAdd, "/My Drive.localized/Docs/c.txt");
    // Puts this job in the high-priority queue, so that the stop has something to empty in both.
    // The held decision keeps the two jobs where they are until then.
    high->priority = 3;
    engine->addJob(high);
    EXPECT_EQ(queued().size(), 2u);
    stopPass();
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(engine->isSyncStoped());
    EXPECT_FALSE(engine->isReadyForSync());
    const auto messages = connector.messages();
    ASSERT_FALSE(messages.empty());
    // The last message is the one that counts: kind 100 with a login status of 0 and no other
    // field.
    EXPECT_EQ(messages.back().first, 100);
    EXPECT_EQ(nlohmann::json::parse(messages.back().second), nlohmann::json({{"loginStatus", 0}}));
    const auto bridgeCalls = bridge.calls();
    EXPECT_NE(std::find(bridgeCalls.begin(), bridgeCalls.end(), "clear"), bridgeCalls.end());
    // Waited for instead of read once, since it may come only after the pass has been joined.
    EXPECT_TRUE(yvtest::waitFor([&] { return app.count("abortModal") == 1; }));
}

// A stop that comes after the pass's operation was made but before the pass begins (a logout just as sync
// starts) ends that pass unbegun; before, the pass cleared the stop and ran on after the logout.
TEST_F(JobLoopTest, OperationOvertakenByAStopRunsNoPass)
{
    // Made before the stop below and started after it; that order is what the test is about.
    auto operation = std::make_shared<YVSyncEngineOperation>("Opration1");
    operation->setSyncEngine(engine);
    engine->stopSyncEngine();
    const std::size_t buildsBefore = work->callsStarting("build").size();
    std::thread pass([&] { operation->start(); });
    // The pass would wait in its loop until a stop; without one, only an unbegun pass lets the join return.
    const bool ended = yvtest::waitFor([&] { return operation->isFinished(); }, std::chrono::seconds(5));
    // Ends a pass that did begin after all, so that the join below returns and the test fails
    // instead of hanging.
    if (!ended) {
        engine->stopSyncEngine();
        work->holdDecision(false);
    }
    pass.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(work->callsStarting("build").size(), buildsBefore);
    EXPECT_TRUE(engine->isSyncStoped());

    // An operation made after the stop runs its pass as always.
    auto next = std::make_shared<YVSyncEngineOperation>("Opration2");
    next->setSyncEngine(engine);
    work->holdDecision(false);
    // The lambda keeps the operation alive for as long as its thread runs. The thread is the
    // fixture's own, so TearDown stops and joins it.
    passThread = std::thread([next] { next->start(); });
    EXPECT_TRUE(yvtest::waitFor([&] { return work->callsStarting("build").size() == buildsBefore + 1; }));
    EXPECT_TRUE(engine->isSyncEngineRunning());
}

TEST_F(JobLoopTest, ExtensionMessageAfterTheBuild)
{
    engine->sendSyncInfoToSystenExtension(rootPath, std::nullopt, std::string("1001"));
    // The missing third argument is the one sent as "username" in the first call. Without it
    // nothing is sent, and the connector is not even asked to connect, as the count at the end
    // shows.
    engine->sendSyncInfoToSystenExtension(rootPath, std::nullopt, std::nullopt);
    const auto messages = connector.messages();
    ASSERT_EQ(messages.size(), 1u) << "no user name, no message";
    const auto sent = nlohmann::json::parse(messages[0].second);
    EXPECT_EQ(sent["username"], "1001");
    EXPECT_EQ(sent["loginStatus"], 1);
    // The group path was not given, and it is sent as an empty string instead of being left out.
    EXPECT_EQ(sent["result"], nlohmann::json({{"syncPath", rootPath}, {"grouppath", ""}}));
    EXPECT_EQ(connector.connects(), 1);
}

} // namespace

namespace {

using namespace enginetest;
using namespace std::chrono_literals;

// A server that takes connections and never answers.
class SilentServer
{
public:
    // There is no accept: the system completes connections for a listening socket by itself, so a
    // client connects, sends its request and waits for an answer that does not come.
    SilentServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, which asks the system for a free one, so that tests running side by
        // side do not collide.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 16);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        // Read back after the bind, as the port is not known earlier, and turned from network byte
        // order for use in the URL.
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/list"; }

private:
    int fd_ = -1;
    int port_ = 0;
};

class StopTest : public EngineCore
{
};

TEST_F(StopTest, StopEndsTheRequestsOfThePassAtOnce)
{
    SilentServer server;
    // Written on the pass's thread and read only after the join, so they need no lock.
    std::optional<platform::HttpResult> during;
    std::optional<platform::HttpResult> after;
    work->onBuild = [&] {
        YVTreeNodeManger::shareManager().setTree(root, rootPath);
        platform::HttpRequest request;
        request.url = server.url();
        // Blocks the build, and with it the pass, until the stop comes; the request after it is
        // then made by a pass that is already stopped.
        during = platform::HttpTransport::shared().perform(request);
        // The pass is stopped: a request it starts now ends at once.
        after = platform::HttpTransport::shared().perform(request);
    };
    work->holdDecision(false);
    passThread = std::thread([this] { engine->proccessSync(); });
    ASSERT_TRUE(yvtest::waitFor([&] { return !work->callsStarting("build").empty(); }));
    // The build is recorded before its hook runs, so this pause gives the first request time to
    // get under way.
    std::this_thread::sleep_for(200ms);
    const auto stoppedAt = std::chrono::steady_clock::now();
    engine->stopSyncEngine();
    passThread.join();
    // A generous limit that only has to tell a cancelled request from one that waits for its
    // timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 5s);
    ASSERT_TRUE(during && during->error);
    // The error has to be a cancellation, which shows that the stop ended the request and not some
    // other network failure.
    EXPECT_TRUE(during->error->isNetwork(platform::NetworkErrorCode::Cancelled));
    ASSERT_TRUE(after && after->error);
    EXPECT_TRUE(after->error->isNetwork(platform::NetworkErrorCode::Cancelled));
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(nlohmann::json::parse(connector.messages().back().second), nlohmann::json({{"loginStatus", 0}}));
}

} // namespace
