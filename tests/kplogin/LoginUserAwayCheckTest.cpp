/*
 * Drives LoginUserAwayMonitor through its idle checks and its reaction to sleep and wake, with the
 * clock and the main queue moved by hand. One fixture feeds it a settable idle value and a
 * hand-made sleep source; a test advances the time, runs the queue and compares the whole list of
 * reports. The other fixture puts the real logind source on a private bus, where signals arrive
 * asynchronously and have to be waited for. In both, the shared main queue is installed before a
 * monitor exists and removed after it is gone.
 */
#include "KPLogin/Controller/KPLoginManager.h"
#include "KPLogin/Controller/LoginUserAwayMonitor.h"
#include "platform/core/MainQueue.h"
#include "platform/device/LogindSleepMonitor.h"
#include "platform/time/Clock.h"
#include "tests/support/PrivateBus.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <cstdlib>
#include <map>

namespace {

using namespace std::chrono_literals;

// Sleep and wake by hand, delivered on the main queue as the real source does.
class AwayTestSleepSource final : public platform::SleepWakeSource
{
public:
    // One registration. The caller owns it through the returned Observation and the source keeps
    // only a weak reference, so dropping the Observation ends the registration.
    struct Pair
    {
        Handler willSleep;
        Handler didWake;
    };

    Observation observe(Handler willSleep, Handler didWake) override
    {
        auto pair = std::make_shared<Pair>(Pair{std::move(willSleep), std::move(didWake)});
        observers_.push_back(pair);
        return pair;
    }
    std::string unavailableReason() const override { return {}; }

    int live() const
    {
        int count = 0;
        for (const auto& observer : observers_)
            count += observer.expired() ? 0 : 1;
        return count;
    }
    void send(bool sleeping)
    {
        for (const auto& observer : observers_) {
            // The weak reference is locked only when the task runs, so an observer dropped between
            // the post and the run gets no call. The locked pair also keeps the handler alive
            // during the call, even if it drops its own registration.
            platform::MainQueue::shared().post([observer, sleeping] {
                if (auto pair = observer.lock())
                    (sleeping ? pair->willSleep : pair->didWake)();
            });
        }
    }

private:
    std::vector<std::weak_ptr<Pair>> observers_;
};

class AwayChecks : public ::testing::Test
{
protected:
    AwayChecks()
    {
        platform::MainQueue::setShared(&mainQueue_);
        monitor_ = std::make_unique<LoginUserAwayMonitor>(LoginUserAwayMonitor::Sources{[this] {
                                                                                            ++idleReads_;
                                                                                            return idle_;
                                                                                        },
                                                                                        sleep_, &clock_});
    }
    ~AwayChecks() override
    {
        // The monitor goes first, while the queue is still installed and the clock and idle value
        // it was given still exist.
        monitor_.reset();
        platform::MainQueue::setShared(nullptr);
    }

    void listen()
    {
        monitor_->startListening([this](bool away) { reports_.push_back(away); });
    }
    // Moves time on and runs what fell due on the main queue.
    void pass(platform::Clock::Duration time)
    {
        clock_.advance(time);
        mainQueue_.runPending();
    }

    platform::PumpedMainQueue mainQueue_;
    platform::ManualClock clock_;
    std::shared_ptr<AwayTestSleepSource> sleep_ = std::make_shared<AwayTestSleepSource>();
    std::optional<std::int64_t> idle_ = 0;
    // Counted apart from the reports, so that a check without news can be told from no check at
    // all.
    int idleReads_ = 0;
    std::vector<bool> reports_;
    std::unique_ptr<LoginUserAwayMonitor> monitor_;
};

// The first check is due exactly 10 s after listening starts: no read at 9.999 s, one at 10 s. An
// idle value of 500 is over the threshold of 180, so that check reports away.
TEST_F(AwayChecks, FirstCheckAfterTenSecondsThenAtTheThreshold)
{
    idle_ = 500;
    listen();
    pass(10s - 1ms);
    EXPECT_EQ(idleReads_, 0) << "no check before 10 s";
    EXPECT_TRUE(reports_.empty());
    pass(1ms);
    EXPECT_EQ(idleReads_, 1);
    EXPECT_EQ(reports_, std::vector<bool>{true});

    // Shifted seconds: 193 s of real idle time are 179, 194 s are 180.
    constexpr std::int64_t k193s = 193'000'000'000LL >> 30;
    // A shifted second is 2^30 ns, about 1.074 s, so the threshold of 180 lies at about 193.3 s of
    // real time.
    constexpr std::int64_t k194s = 194'000'000'000LL >> 30;
    static_assert(k193s == 179 && k194s == 180);
    // Each entry holds the whole list expected after one more check. 179 turns away into present,
    // the second 179 adds nothing, 180 reports away and 181 adds nothing again.
    const std::pair<std::int64_t, std::vector<bool>> steps[] = {
        {k193s, {true, false}}, {k193s, {true, false}}, {k194s, {true, false, true}}, {181, {true, false, true}}};
    for (const auto& [idle, expected] : steps) {
        idle_ = idle;
        pass(10s);
        EXPECT_EQ(reports_, expected) << "idle " << idle;
    }
    EXPECT_EQ(idleReads_, 5);
}

TEST_F(AwayChecks, ClosedGateAndUnreadableIdleCountAsPresentOnce)
{
    bool gateOpen = false;
    monitor_->idleCheckEnable = [&] { return gateOpen; };
    idle_ = 900;
    listen();
    pass(30s);
    EXPECT_TRUE(reports_.empty()) << "present and the gate closed: nothing to report";
    EXPECT_EQ(idleReads_, 0) << "a closed gate measures nothing";

    gateOpen = true;
    pass(10s);
    EXPECT_EQ(reports_, std::vector<bool>{true});
    // Closing the gate during an absence ends it, although idle_ still says 900.
    gateOpen = false;
    pass(30s);
    EXPECT_EQ(reports_, (std::vector<bool>{true, false})) << "one report of present, then none";

    gateOpen = true;
    pass(10s);
    EXPECT_EQ(reports_, (std::vector<bool>{true, false, true}));
    idle_ = std::nullopt;
    pass(30s);
    EXPECT_EQ(reports_, (std::vector<bool>{true, false, true, false})) << "unreadable counts as 0 s, once";
    EXPECT_FALSE(monitor_->isUserAway());
}

// The second call at 5 s starts the wait anew: the check due at 10 s does not come, the one at 15
// s does and reads 400, which is away.
TEST_F(AwayChecks, ListeningTwiceKeepsOneTimerAndOneRegistration)
{
    std::vector<bool> first;
    monitor_->startListening([&](bool away) { first.push_back(away); });
    idle_ = 400;
    pass(5s);
    listen();
    EXPECT_EQ(clock_.pendingCount(), 1u);
    EXPECT_EQ(sleep_->live(), 1);
    pass(5s);
    EXPECT_EQ(idleReads_, 0) << "the timer started again with the second call";
    pass(5s);
    EXPECT_EQ(idleReads_, 1);
    EXPECT_TRUE(first.empty()) << "the second listener replaced the first";
    EXPECT_EQ(reports_, std::vector<bool>{true});
}

TEST_F(AwayChecks, SleepStopsTheChecksAndWakeRestartsThem)
{
    listen();
    pass(10s);
    // send() only posts, so the queue has to run before the monitor hears of the event.
    sleep_->send(true);
    mainQueue_.runPending();
    EXPECT_FALSE(monitor_->isTimerRunning());
    EXPECT_EQ(clock_.pendingCount(), 0u);
    const int reads = idleReads_;
    pass(100s);
    EXPECT_EQ(idleReads_, reads) << "no check while asleep";

    // A short sleep (160 s on the wall clock) reports nothing.
    clock_.setNow(clock_.now() + 60s);
    idle_ = 5;
    sleep_->send(false);
    mainQueue_.runPending();
    EXPECT_TRUE(monitor_->isTimerRunning());
    // After waking the time is infinite, so the start of this sleep is not carried into a later
    // one.
    EXPECT_TRUE(std::isinf(monitor_->enterBackgroundTime()));
    EXPECT_TRUE(reports_.empty());
    pass(10s - 1ms);
    EXPECT_EQ(idleReads_, reads);
    pass(1ms);
    EXPECT_EQ(idleReads_, reads + 1) << "the first check 10 s after waking";
    EXPECT_TRUE(reports_.empty());
    EXPECT_EQ(sleep_->live(), 1);
}

// The 200 s asleep are over the limit that the 160 s of the test before stay under. The report
// comes from the wake itself: no check has run yet, and an idle value of 0 could not have caused
// it.
TEST_F(AwayChecks, LongSleepIsAnAbsenceAtOnce)
{
    listen();
    pass(10s);
    sleep_->send(true);
    mainQueue_.runPending();
    clock_.setNow(clock_.now() + 200s);
    idle_ = 0;
    sleep_->send(false);
    mainQueue_.runPending();
    EXPECT_EQ(reports_, std::vector<bool>{true}) << "away at once on waking";
    EXPECT_TRUE(std::isinf(monitor_->enterBackgroundTime()));
    pass(10s);
    EXPECT_EQ(reports_, (std::vector<bool>{true, false})) << "fresh input: present at the first check";

    // Away before the sleep: a long sleep reports nothing new.
    idle_ = 300;
    // This check reads 300 and makes the third and last report. The wake an hour later finds the
    // user already away.
    pass(10s);
    sleep_->send(true);
    mainQueue_.runPending();
    clock_.setNow(clock_.now() + 1h);
    sleep_->send(false);
    mainQueue_.runPending();
    EXPECT_EQ(reports_, (std::vector<bool>{true, false, true}));
}

// The real source: a stand-in for logind on a private bus that serves as the system bus.
class AwaySystemBus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        savedAddress_ = old ? std::optional<std::string>(old) : std::nullopt;
        platform::MainQueue::setShared(&mainQueue_);
    }
    // The event loop runs on its own thread and uses the object, so it stops first. The object
    // then goes before the connection it was created on.
    void TearDown() override
    {
        if (logindConnection_)
            logindConnection_->leaveEventLoop();
        logind_.reset();
        logindConnection_.reset();
        savedAddress_ ? setenv("DBUS_SYSTEM_BUS_ADDRESS", savedAddress_->c_str(), 1)
                      : unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        platform::MainQueue::setShared(nullptr);
    }

    platform::PumpedMainQueue mainQueue_;
    platform::ManualClock clock_;
    std::optional<std::string> savedAddress_;
    // The bus outlives the stand-in's connection: a connection whose bus daemon went away first may fail
    // in its event-loop thread, where nothing catches.
    std::optional<yvtest::PrivateBus> bus_;
    std::unique_ptr<sdbus::IConnection> logindConnection_;
    std::unique_ptr<sdbus::IObject> logind_;
};

TEST_F(AwaySystemBus, PrepareForSleepStopsAndRestartsTheTimer)
{
    auto& bus = bus_.emplace();
    if (bus.address().empty())
        GTEST_SKIP() << bus.failure();
    // Has to come before LogindSleepMonitor is made, which finds the system bus through this
    // variable.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    logindConnection_ = sdbus::createSessionBusConnectionWithAddress(bus.address());
    logindConnection_->requestName("org.freedesktop.login1");
    logind_ = sdbus::createObject(*logindConnection_, "/org/freedesktop/login1");
    logind_->registerSignal("PrepareForSleep").onInterface("org.freedesktop.login1.Manager").withParameters<bool>();
    logind_->finishRegistration();
    logindConnection_->enterEventLoopAsync();

    auto source = std::make_shared<platform::LogindSleepMonitor>();
    ASSERT_EQ(source->unavailableReason(), "");
    LoginUserAwayMonitor monitor(LoginUserAwayMonitor::Sources{[] { return std::int64_t{0}; }, source, &clock_});
    monitor.startListening(nullptr);
    ASSERT_TRUE(monitor.isTimerRunning());

    logind_->emitSignal("PrepareForSleep").onInterface("org.freedesktop.login1.Manager").withArguments(true);
    // The signal has to cross the bus, so the queue is pumped for up to 10 s of real time. The
    // manual clock stands still meanwhile, so no idle check falls due.
    EXPECT_TRUE(mainQueue_.runUntil([&] { return !monitor.isTimerRunning(); }, 10s));
    EXPECT_EQ(clock_.pendingCount(), 0u);
    logind_->emitSignal("PrepareForSleep").onInterface("org.freedesktop.login1.Manager").withArguments(false);
    EXPECT_TRUE(mainQueue_.runUntil([&] { return monitor.isTimerRunning(); }, 10s));
    EXPECT_EQ(clock_.pendingCount(), 1u);
}

// Gathers all three levels in one list, so that its size counts a line whatever its level.
struct AwayLogLines : KPLoginManagerLogDelegate
{
    std::vector<std::string> lines;
    void loginManagerLogInfo(KPLoginManager&, const LogInfo& info) override { lines.push_back(info.message); }
    void loginManagerLogError(KPLoginManager&, const LogInfo& info) override { lines.push_back(info.message); }
    void loginManagerLogDebug(KPLoginManager&, const LogInfo& info) override { lines.push_back(info.message); }
};

TEST_F(AwaySystemBus, WithoutASystemBusOneLineSaysSo)
{
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/yv-system-bus", 1);
    auto source = std::make_shared<platform::LogindSleepMonitor>();
    EXPECT_NE(source->unavailableReason(), "");
    auto log = std::make_shared<AwayLogLines>();
    KPLoginManager::shared().logDelegate = log;
    LoginUserAwayMonitor monitor(LoginUserAwayMonitor::Sources{[] { return std::int64_t{0}; }, source, &clock_});
    monitor.startListening(nullptr);
    // The source is just as unavailable for the second call, yet the count below stays at one.
    monitor.startListening(nullptr);
    // Done before the ASSERT, which can leave the test early and would then leave this delegate in
    // the shared manager.
    KPLoginManager::shared().logDelegate.reset();
    ASSERT_EQ(log->lines.size(), 1u);
    EXPECT_NE(log->lines[0].find("no sleep and wake events"), std::string::npos) << log->lines[0];
    EXPECT_TRUE(monitor.isTimerRunning()) << "the checks run all the same";
}

} // namespace
