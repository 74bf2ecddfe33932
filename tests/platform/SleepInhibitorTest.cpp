// Sleep and wake from a stand-in logind on a private bus named as the system bus: PrepareForSleep true then
// false reach the handlers on the main queue, and the delay lock on sleep is held, let go once the sleep
// handler ran, and taken again after wake.
#include "platform/core/MainQueue.h"
#include "platform/device/LogindSleepMonitor.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/StandInLogind.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(LogindSleepMonitor, HoldsTheDelayLockUntilTheSleepHandlerRanAndTakesItAgainAfterWake)
{
    const yvtest::PrivateBus bus;
    if (bus.address().empty())
        GTEST_SKIP() << bus.failure();
    const char* previous = ::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string kept = previous ? previous : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    platform::PumpedMainQueue main;
    platform::MainQueue::setShared(&main);
    {
        yvtest::StandInLogind logind(bus.address());
        platform::LogindSleepMonitor monitor;
        EXPECT_EQ(monitor.unavailableReason(), "");
        ASSERT_EQ(logind.requests(), (std::vector<std::string>{"sleep/delay"}));
        EXPECT_TRUE(logind.held(0));

        std::vector<std::string> events;
        bool heldDuringSleepHandler = false;
        const auto observation = monitor.observe(
            [&] {
                events.push_back("will sleep");
                heldDuringSleepHandler = logind.held(0);
            },
            [&] { events.push_back("did wake"); });
        logind.prepareForSleep(true);
        ASSERT_TRUE(main.runUntil([&] { return !logind.held(0); }, 5s));
        EXPECT_EQ(events, (std::vector<std::string>{"will sleep"}));
        EXPECT_TRUE(heldDuringSleepHandler);

        logind.prepareForSleep(false);
        ASSERT_TRUE(main.runUntil([&] { return events.size() == 2; }, 5s));
        EXPECT_EQ(events.back(), "did wake");
        EXPECT_EQ(logind.requests().size(), 2u);
        EXPECT_TRUE(logind.held(1));
    }
    platform::MainQueue::setShared(nullptr);
    if (previous)
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", kept.c_str(), 1);
    else
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(LogindSleepMonitor, WithoutASystemBusSaysWhyNoEventComes)
{
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/yorvi-no-bus", 1);
    platform::LogindSleepMonitor monitor;
    EXPECT_NE(monitor.unavailableReason().find("no system bus"), std::string::npos);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

} // namespace
