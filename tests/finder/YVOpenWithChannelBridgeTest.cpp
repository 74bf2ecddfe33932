/*
 * Exercises how the bridge launches the open-with helper and answers its messages, with a shell
 * script in the helper's place. Launch tests run on two clocks: the manual clock is advanced by
 * hand to make a retry due, while real sleeps give the started script time to leave its mark. The
 * answer test installs a main queue that runs work only when pumped, so the test decides whether a
 * request is taken up in time. The clock and queue are process-wide, so each is installed by a
 * scope object declared before the bridge and removed after the bridge is destroyed.
 */
#include "app/finder/YVOpenWithChannelBridge.h"
#include "app/finder/channel/FinderChannelNames.h"
#include "app/finder/channel/OpenWithConnector.h"
#include "platform/channel/PortSender.h"
#include "platform/core/MainQueue.h"
#include "platform/time/Clock.h"
#include "tests/foundation/TestHome.h"
#include "tests/platform/channel/ChannelTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls on the real steady clock, so it makes progress even while a manual clock is installed. The
// condition is checked before the deadline, so one that already holds succeeds even with a zero
// bound.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class ManualClockScope
{
public:
    ManualClockScope() { platform::Clock::setShared(&clock); }
    ~ManualClockScope() { platform::Clock::setShared(nullptr); }
    platform::ManualClock clock;
};

// A helper program that leaves a mark each time it starts; executable or not as the test says.
class HelperProgram
{
public:
    explicit HelperProgram(const fs::path& folder) : path_(folder / "yorvi-sync-open"), marks_(folder / "starts")
    {
        // Each run appends one line, so the file's length records the number of starts. The quotes
        // keep a folder name with spaces in one piece.
        yvtest::writeFile(path_, "#!/bin/sh\necho started >> '" + marks_.string() + "'\n");
    }
    void setExecutable(bool executable)
    {
        // The script stays in place either way; without the execute bit the start itself fails,
        // not the lookup of the file.
        fs::permissions(path_, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    }
    std::size_t starts() const
    {
        std::error_code missing;
        // Each start adds 8 bytes, so a 16-byte file means 2 starts. No file yet counts as 0.
        return fs::exists(marks_, missing) ? yvtest::readFile(marks_).size() / std::string("started\n").size() : 0;
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    fs::path marks_;
};

YVOpenWithChannelBridge::Settings settingsFor(const fs::path& helper)
{
    YVOpenWithChannelBridge::Settings settings;
    settings.helperPath = helper.string();
    settings.connector = OpenWithConnector::create(OpenWithConnector::Role::Application);
    return settings;
}

TEST(OpenWithLaunch, AMissingHelperIsReported)
{
    yvtest::TestHome home;
    YVOpenWithChannelBridge bridge(settingsFor(home.root() / "nowhere/yorvi-sync-open"));
    EXPECT_FALSE(bridge.copyOpenWithProcess());

    HelperProgram helper(home.root());
    YVOpenWithChannelBridge placed(settingsFor(helper.path()));
    helper.setExecutable(true);
    EXPECT_TRUE(placed.copyOpenWithProcess());
    EXPECT_EQ(helper.starts(), 0u) << "checking starts nothing";
}

// A helper that cannot be started is tried once more 2 s later, the first time only.
TEST(OpenWithLaunch, AFailedStartIsRetriedOnceIn2Seconds)
{
    yvtest::TestHome home;
    ManualClockScope time;
    HelperProgram helper(home.root());
    helper.setExecutable(false);
    YVOpenWithChannelBridge bridge(settingsFor(helper.path()));

    EXPECT_FALSE(bridge.launchOpenWIthApp());
    helper.setExecutable(true);
    time.clock.advance(1900ms);
    // Real time for a start made too early to show up in the count.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(helper.starts(), 0u) << "not before 2 s";
    // Brings the manual clock to 1900 + 100 = 2000 ms, exactly when the retry is due.
    time.clock.advance(100ms);
    EXPECT_TRUE(waitFor([&] { return helper.starts() == 1; }, 10s));

    // The second failure of the process's life is not retried.
    helper.setExecutable(false);
    EXPECT_FALSE(bridge.launchOpenWIthApp());
    helper.setExecutable(true);
    // Well past the 2 s delay, so a second retry would have come due and raised the count to 2.
    time.clock.advance(5s);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(helper.starts(), 1u);

    // Having used up the retry does not block a direct launch.
    EXPECT_TRUE(bridge.launchOpenWIthApp());
    EXPECT_TRUE(waitFor([&] { return helper.starts() == 2; }, 10s));
}

// The helper's messages are answered on the main queue. When it does not take a message up in time, the
// helper gets no answer and the request is dropped, never run late.
TEST(OpenWithAnswers, AMainQueueThatDoesNotAnswerInTimeDropsTheRequest)
{
    yvtest::TestHome home;
    yvtest::ChannelTestEnvironment channel;
    struct PumpedMainQueueScope
    {
        PumpedMainQueueScope() { platform::MainQueue::setShared(&queue); }
        ~PumpedMainQueueScope() { platform::MainQueue::setShared(nullptr); }
        platform::PumpedMainQueue queue;
    } scope;
    platform::PumpedMainQueue& mainQueue = scope.queue;
    // Declared before the bridge because its readiness callback holds a reference to this counter.
    std::atomic<int> readinessAsked{0};
    auto settings = settingsFor(home.root() / "yorvi-sync-open");
    settings.loginStatus = [] { return 2; };
    settings.isReadyForSync = [&] {
        ++readinessAsked;
        return false;
    };
    settings.answerBound = 300ms;
    YVOpenWithChannelBridge bridge(std::move(settings));
    bridge.connectToOpenWith();

    auto sender = platform::PortSender::lookup(finder_channel::kOpenWithHostPortName);
    ASSERT_TRUE(sender);
    // Sent from the thread that would have to pump the queue, so nothing takes the request up
    // within the 300 ms bound.
    const auto late = sender.value()->send("/x/a.txt", 101, 5s);
    EXPECT_EQ(late.text.value_or(""), "");
    // A request still queued would run here and raise the count to 1.
    mainQueue.runPending();
    EXPECT_EQ(readinessAsked.load(), 0);

    // Pumped, the main queue answers.
    std::atomic<bool> stop{false};
    std::string answer;
    // The send blocks until answered, so it needs its own thread while this one pumps. The answer
    // is read only after the join.
    std::thread asking([&] {
        answer = sender.value()->send("/x/a.txt", 101, 5s).text.value_or("(none)");
        stop = true;
    });
    mainQueue.runUntil([&] { return stop.load(); }, 5s);
    asking.join();
    EXPECT_EQ(answer, "not ready done");
    EXPECT_EQ(readinessAsked.load(), 1);
}

} // namespace
