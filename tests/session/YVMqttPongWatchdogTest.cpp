// The pong watchdog on a hand-moved clock and a pumped main queue.
#include "app/session/YVMqttPongWatchdog.h"

#include "platform/core/MainQueue.h"
#include "platform/time/Clock.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

class YVMqttPongWatchdogTest : public testing::Test
{
protected:
    void SetUp() override { platform::MainQueue::setShared(&main_); }
    void TearDown() override { platform::MainQueue::setShared(nullptr); }

    // Moves time and runs what fell due on the main queue.
    void advance(std::chrono::seconds by)
    {
        clock_.advance(by);
        main_.runPending();
    }

    platform::PumpedMainQueue main_;
    platform::ManualClock clock_;
    int disconnects_ = 0;
    YVMqttPongWatchdog watchdog_{clock_, 80s, [this] { ++disconnects_; }};
};

TEST_F(YVMqttPongWatchdogTest, AnsweredPingKeepsTheConnection)
{
    watchdog_.ping();
    advance(30s);
    watchdog_.pong();
    advance(200s);
    EXPECT_EQ(disconnects_, 0);
}

TEST_F(YVMqttPongWatchdogTest, UnansweredPingDisconnectsAfterTheWindow)
{
    watchdog_.ping();
    advance(79s);
    EXPECT_EQ(disconnects_, 0);
    advance(1s);
    EXPECT_EQ(disconnects_, 1);
}

TEST_F(YVMqttPongWatchdogTest, SecondPingMovesTheCheck)
{
    watchdog_.ping();
    advance(60s);
    watchdog_.ping();
    advance(79s); // t+139
    EXPECT_EQ(disconnects_, 0);
    advance(1s); // t+140
    EXPECT_EQ(disconnects_, 1);
}

TEST_F(YVMqttPongWatchdogTest, PongWithoutPingDisconnectsAtOnce)
{
    watchdog_.pong();
    EXPECT_EQ(disconnects_, 1);
}

TEST_F(YVMqttPongWatchdogTest, LatePongDisconnects)
{
    // The check already disconnected at +80 s; a pong after that fails the rule again.
    watchdog_.ping();
    advance(81s);
    watchdog_.pong();
    EXPECT_EQ(disconnects_, 2);
}

} // namespace
