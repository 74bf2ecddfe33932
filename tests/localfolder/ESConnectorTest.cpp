/*
 * Runs a YVESConnector against a listening socket in a temporary folder and checks what reaches
 * each side. The peer is usually an in-process listener that records connections and messages; for
 * the stopped guard it is a child process. Tests wait on those records instead of assuming
 * delivery, because callbacks arrive while the test thread is blocked. The connector's launch,
 * open and installed hooks and the main queue are process-wide, so a test that sets them clears
 * them again before its locals go.
 */
#include "app/localfolder/YVESConnector.h"
#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "platform/channel/PortListener.h"
#include "platform/core/MainQueue.h"
#include "tests/platform/channel/ChannelPeerProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>

using namespace std::chrono_literals;

namespace {

// A stand-in for the guard's socket in this process: it records connections and messages and can post
// the guard's call-back to the latest connection.
class StandInGuard
{
public:
    // The socket accepts peers once listenWithSource has returned, so constructing this object is
    // what makes a guard "start" for the connector, and destroying it is the guard going away.
    explicit StandInGuard(const std::string& path)
    {
        platform::ListenerOptions options;
        options.socketPath = path;
        options.connected = [this](std::uint64_t connection, const platform::PeerCredentials&) {
            std::lock_guard lock(mutex_);
            connections_.push_back(connection);
            changed_.notify_all();
        };
        auto listener = platform::PortListener::listenWithSource(
            SystemExtensionSupports::XPC_CONNECTION_KEY,
            [this](const platform::PeerMessageSource&, const std::optional<std::string>& text, std::int32_t id) {
                std::lock_guard lock(mutex_);
                messages_.push_back(std::to_string(id) + ":" + text.value_or(""));
                changed_.notify_all();
                // The returned string is the reply to the request: "1" grants full disk access,
                // and every other id gets an empty reply.
                return std::string(id == SystemExtensionSupports::GUARD_MESSAGE_CHECK_FULL_DISK_ACCESS ? "1" : "");
            },
            options);
        EXPECT_TRUE(listener) << listener.error().message;
        if (listener)
            listener_ = std::move(listener.value());
    }

    std::size_t connections() const
    {
        std::lock_guard lock(mutex_);
        return connections_.size();
    }
    std::vector<std::string> messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // The count is the total since this guard was constructed, not new messages, so a later step
    // must ask for the running sum. False after 5 s.
    bool waitForMessages(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return messages_.size() >= count; });
    }
    bool waitForConnections(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return connections_.size() >= count; });
    }
    void postDidLaunch() { post(SystemExtensionSupports::GUARD_MESSAGE_DID_LAUNCH, {}); }
    // A message of the guard to the latest connection.
    void post(std::int32_t id, const std::string& text)
    {
        // Needs at least one recorded connection, so callers go through waitForConnections(1)
        // first. The id is copied under the lock and the post made outside it, so the listener's
        // callbacks, which take the same mutex, are not held up by the send.
        std::uint64_t latest = 0;
        {
            std::lock_guard lock(mutex_);
            latest = connections_.back();
        }
        EXPECT_EQ(listener_->post(latest, text, id), platform::ChannelStatus::Ok);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint64_t> connections_;
    std::vector<std::string> messages_;
    // Declared last so it is destroyed first: its callbacks use the mutex, the condition variable
    // and both vectors above.
    std::unique_ptr<platform::PortListener> listener_;
};

class ESConnectorTest : public ::testing::Test
{
protected:
    std::string socketPath() const { return (folder_ / "guard.sock").string(); }
    std::unique_ptr<YVESConnector> makeConnector() const
    {
        return std::make_unique<YVESConnector>(socketPath(), platform::sameUserPeerCheck());
    }

    // A fresh folder for each test keeps one test's socket out of another's way.
    yvtest::TempDir folder_{"yvesconn"};
};

} // namespace

// Messages before a connection are dropped; connect() twice makes one connection; a guard that comes
// back after a restart is reached again through one new connection.
TEST_F(ESConnectorTest, OneConnectionAndOneReconnect)
{
    auto connector = makeConnector();
    connector->sendMessageToSE("before", 100);
    connector->connect();
    EXPECT_FALSE(connector->hasConnection());

    auto guard = std::make_unique<StandInGuard>(socketPath());
    connector->sendMessageToSE("still before", 100);
    connector->connect();
    connector->connect();
    connector->sendMessageToSE("after", 100);
    ASSERT_TRUE(guard->waitForMessages(1));
    // Comparing the whole list also proves that neither earlier message was queued and delivered
    // late.
    EXPECT_EQ(guard->messages(), std::vector<std::string>{"100:after"});
    EXPECT_EQ(guard->connections(), 1u);

    // The connection lived long enough to count as lost, not refused.
    std::this_thread::sleep_for(1100ms);
    guard.reset();
    // The loss must be noticed before the new guard starts; while the old link still counts as
    // connected, connect() makes no new one.
    ASSERT_TRUE(yvtest::waitFor([&] { return !connector->hasConnection(); }, 5s));
    guard = std::make_unique<StandInGuard>(socketPath());
    connector->connect();
    connector->connect();
    connector->sendMessageToSE("restarted", 100);
    ASSERT_TRUE(guard->waitForMessages(1));
    EXPECT_EQ(guard->messages(), std::vector<std::string>{"100:restarted"});
    // The new guard starts with empty records, so 1 means a single reconnect from the two
    // connect() calls.
    EXPECT_EQ(guard->connections(), 1u);

    // The handler has run by the time the call returns, so the flag is read without waiting. It
    // starts false, so true can come only from the guard's "1".
    bool allowed = false;
    connector->isAllowedFullDiskPermissionWithCompletionHandler([&](bool answer) { allowed = answer; });
    EXPECT_TRUE(allowed);
}

// A guard that stands still (SIGSTOP) holds no caller longer than the bounds.
TEST_F(ESConnectorTest, AStoppedGuardHoldsNoCallerLong)
{
    // A separate process is needed here, because SIGSTOP on an in-process guard would stop the
    // test too. The "ready" line is awaited before connecting.
    yvtest::ChannelPeerProcess guard({"listen-path", socketPath()});
    ASSERT_EQ(guard.readLine(), "ready");
    auto connector = makeConnector();
    connector->connect();
    // The link must be up before the stop, so that the timings below measure a silent peer and not
    // a missing one.
    ASSERT_TRUE(connector->hasConnection());
    ::kill(guard.pid(), SIGSTOP);

    auto started = std::chrono::steady_clock::now();
    connector->isSocketAvailableSync();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 600ms);
    started = std::chrono::steady_clock::now();
    connector->connectSystemExtensionIfNeeded();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 600ms);
    started = std::chrono::steady_clock::now();
    // Starts true, so the false below shows that the handler was called and that no answer counts
    // as not allowed.
    bool allowed = true;
    connector->isAllowedFullDiskPermissionWithCompletionHandler([&](bool answer) { allowed = answer; });
    EXPECT_FALSE(allowed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1600ms);
    ::kill(guard.pid(), SIGCONT);
}

// The guard's call-back starts sync only when the engine stands still and the user is logged in.
TEST_F(ESConnectorTest, CallBackStartsSyncOnlyWhenStoppedAndLoggedIn)
{
    struct Case
    {
        bool stopped;
        int loginStatus;
        int starts;
    };
    // Work posted to this queue runs when the test pumps it with runUntil. It is a local object,
    // so the shared pointer is cleared before it goes.
    platform::PumpedMainQueue main;
    platform::MainQueue::setShared(&main);
    StandInGuard guard(socketPath());
    auto connector = makeConnector();
    connector->connect();
    ASSERT_TRUE(guard.waitForConnections(1));
    // Only a stopped engine with status 2 starts sync: {true, 2} expects one start, while {false,
    // 2} fails on the engine and {true, 1} and {true, 0} on the login.
    for (const Case& item : {Case{true, 2, 1}, Case{false, 2, 0}, Case{true, 1, 0}, Case{true, 0, 0}}) {
        SCOPED_TRACE(std::to_string(item.stopped) + " " + std::to_string(item.loginStatus));
        std::atomic<int> starts{0};
        std::atomic<int> asked{0};
        YVESConnector::setLaunchServices({[&] {
                                              ++asked;
                                              return item.stopped;
                                          },
                                          [&] { return item.loginStatus; }, [&] { ++starts; }});
        guard.postDidLaunch();
        // Waiting for the engine question, not for a start, gives the cases that expect none a
        // definite point at which the call-back was handled.
        EXPECT_TRUE(main.runUntil([&] { return asked.load() > 0; }, 5s));
        EXPECT_EQ(starts.load(), item.starts);
    }
    // The installed lambdas hold references to the loop's counters, so they are dropped here.
    YVESConnector::setLaunchServices({});
    platform::MainQueue::setShared(nullptr);
}

namespace {

// This loginStatus is a field of the message, where 1 comes with a root. It is not on the same
// scale as the launch table above, where 2 is the status that starts sync.
const std::string kSyncInfo = R"({"loginStatus":1,"result":{"syncPath":"/home/u/Kalto Pemra Drive","grouppath":""}})";

} // namespace

// Once asked to connect, the link comes up by itself when the guard starts, tells it the last sync root at
// once, and again after each restart of the guard; after the stop form there is nothing to tell. Its state
// follows: not running, guarded, not running, guarded.
TEST_F(ESConnectorTest, TheLinkComesBackByItselfAndTellsTheGuardItsRoot)
{
    // Makes the guard count as installed whatever the machine has, so the state depends on the
    // link.
    YVESConnector::setInstalledCheck([] { return true; });
    auto connector = makeConnector();
    connector->connect();
    EXPECT_EQ(connector->guardState(), YVESConnector::GuardState::notRunning);
    // There is no link yet, but unlike the plain text in the first test this sync info is
    // remembered and sent when the link comes up. No further connect() follows.
    connector->sendMessageToSE(kSyncInfo, 100);

    auto guard = std::make_unique<StandInGuard>(socketPath());
    ASSERT_TRUE(guard->waitForMessages(1));
    EXPECT_EQ(guard->messages(), std::vector<std::string>{"100:" + kSyncInfo});
    EXPECT_EQ(connector->guardState(), YVESConnector::GuardState::guarded);

    std::this_thread::sleep_for(1100ms);
    guard.reset();
    ASSERT_TRUE(yvtest::waitFor([&] { return connector->guardState() == YVESConnector::GuardState::notRunning; }, 5s));
    // Taken before the new listener exists, so the 3 s cover its start, the reconnect and the
    // resend. waitForMessages alone would allow 5 s.
    const auto restarted = std::chrono::steady_clock::now();
    guard = std::make_unique<StandInGuard>(socketPath());
    ASSERT_TRUE(guard->waitForMessages(1));
    EXPECT_LT(std::chrono::steady_clock::now() - restarted, 3s);
    EXPECT_EQ(guard->messages(), std::vector<std::string>{"100:" + kSyncInfo});

    // The stop form is delivered like any message, as this guard's second, and it also replaces
    // the remembered root.
    connector->sendMessageToSE(R"({"loginStatus":0})", 100);
    ASSERT_TRUE(guard->waitForMessages(2));
    std::this_thread::sleep_for(1100ms);
    guard.reset();
    guard = std::make_unique<StandInGuard>(socketPath());
    // With no message expected, the connection is the event to wait for. The pause after it gives
    // a wrongly resent root time to show up.
    ASSERT_TRUE(guard->waitForConnections(1));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(guard->messages().empty());
    YVESConnector::setInstalledCheck({});
}

// A guard still starting when the link came up dropped the root it was told; once it tells its launch, the last
// root goes again (and nothing goes to a guard of a logged-out application).
TEST_F(ESConnectorTest, TheGuardsLaunchGetsTheRootAgain)
{
    platform::PumpedMainQueue main;
    platform::MainQueue::setShared(&main);
    StandInGuard guard(socketPath());
    auto connector = makeConnector();
    connector->connect();
    ASSERT_TRUE(guard.waitForConnections(1));
    connector->sendMessageToSE(kSyncInfo, 100);
    ASSERT_TRUE(guard.waitForMessages(1));
    guard.postDidLaunch();
    // The main queue has not been pumped yet, so the resend does not depend on it.
    ASSERT_TRUE(guard.waitForMessages(2));
    EXPECT_EQ(guard.messages(), (std::vector<std::string>{"100:" + kSyncInfo, "100:" + kSyncInfo}));

    connector->sendMessageToSE(R"({"loginStatus":0})", 100);
    ASSERT_TRUE(guard.waitForMessages(3));
    guard.postDidLaunch();
    std::this_thread::sleep_for(300ms);
    // Three is the root, its repeat after the launch, and the stop form; the second launch adds
    // nothing.
    EXPECT_EQ(guard.messages().size(), 3u);
    // The condition is never true, so this pumps for the full 50 ms and runs what the launches
    // queued while the connector still exists.
    main.runUntil([] { return false; }, 50ms);
    platform::MainQueue::setShared(nullptr);
}

// The guard's fetch requests and refusals reach the program's open services; the answer goes back as 104.
TEST_F(ESConnectorTest, TheGuardsHeldOpensReachTheOpenServices)
{
    // The services are called while the test thread waits, so the list needs a lock. Both locals
    // are declared before the guard and connector and so outlive them.
    std::mutex mutex;
    std::vector<std::string> calls;
    YVESConnector::setOpenServices({[&](const std::string& path, const std::string& program) {
                                        std::lock_guard lock(mutex);
                                        calls.push_back("fetch " + path + " for " + program);
                                    },
                                    [&](const std::string& path, const std::string& program, const std::string& code) {
                                        std::lock_guard lock(mutex);
                                        calls.push_back("refused " + path + " for " + program + ": " + code);
                                    }});
    StandInGuard guard(socketPath());
    auto connector = makeConnector();
    connector->connect();
    ASSERT_TRUE(guard.waitForConnections(1));
    guard.post(SystemExtensionSupports::GUARD_MESSAGE_FETCH_FOR_OPEN,
               R"({"path":"/r/a.txt","program":"/usr/bin/cat"})");
    // Carries both a reason and a code; the service is handed the code, "timeout", and not "late".
    guard.post(SystemExtensionSupports::GUARD_MESSAGE_OPEN_REFUSED,
               R"({"path":"/r/b.txt","program":"/usr/bin/cat","reason":"late","code":"timeout"})");
    // Text that does not parse must reach neither service, which the exact comparison below
    // confirms.
    guard.post(SystemExtensionSupports::GUARD_MESSAGE_FETCH_FOR_OPEN, "no json");
    ASSERT_TRUE(yvtest::waitFor(
        [&] {
            std::lock_guard lock(mutex);
            return calls.size() >= 2;
        },
        5s));
    {
        std::lock_guard lock(mutex);
        // Sorted because the order in which the two services are called is not part of the check.
        std::sort(calls.begin(), calls.end());
        EXPECT_EQ(calls, (std::vector<std::string>{"fetch /r/a.txt for /usr/bin/cat",
                                                   "refused /r/b.txt for /usr/bin/cat: timeout"}));
    }
    connector->fetchFinished("/r/a.txt", true);
    // Nobody asked for this path, yet the answer is still sent: answers are not matched to
    // requests. The reason key appears here and is left out of the successful answer above.
    connector->fetchFinished("/r/c.txt", false, "no space");
    ASSERT_TRUE(guard.waitForMessages(2));
    EXPECT_EQ(guard.messages(),
              (std::vector<std::string>{R"(104:{"local":true,"path":"/r/a.txt"})",
                                        R"(104:{"local":false,"path":"/r/c.txt","reason":"no space"})"}));
    YVESConnector::setOpenServices({});
}
