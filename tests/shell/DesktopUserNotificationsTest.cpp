// The program's notification gateway against a stand-in notification service on a private session bus.
#include "app/foundation/YVDevice.h"
#include "app/shell/YVDesktopUserNotificationManager.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/StandInNotificationService.h"

#include "platform/time/Clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using yvtest::NotifyCall;

class DesktopUserNotifications : public ::testing::Test
{
protected:
    void SetUp() override { platform::Clock::setShared(&clock_); }
    void TearDown() override { platform::Clock::setShared(nullptr); }

    platform::ManualClock clock_;
};

TEST_F(DesktopUserNotifications, NoticesReachTheServiceAndAutoDisappearingOnesCloseAfterSixSeconds)
{
    yvtest::PrivateBus bus;
    if (bus.address().empty())
        GTEST_SKIP() << bus.failure();
    yvtest::StandInNotificationService service(bus.address());
    YVDesktopUserNotificationManager gateway({bus.address()});
    const auto product = YVDevice::sharedDevice().productName();

    gateway.deliverMessageWithTitle(std::nullopt, "The content of the shared folder \"Plans\" changed", true);
    gateway.deliverMessageWithTitle("File locked", "By Kim\n\"a.txt\"", false);
    ASSERT_TRUE(gateway.flush(10s));
    // A notice without a title takes the product name. The last value is the expiry: -1 leaves it
    // to the service, 0 means the notice does not expire.
    const std::vector<NotifyCall> expected = {
        {product, 0, "", product, "The content of the shared folder \"Plans\" changed", {}, {}, -1},
        {product, 0, "", "File locked", "By Kim\n\"a.txt\"", {}, {}, 0},
    };
    EXPECT_EQ(service.notified(), expected);

    clock_.advance(5s);
    ASSERT_TRUE(gateway.flush(10s));
    EXPECT_TRUE(service.closed().empty());
    // Only the one that auto-disappears goes, 6 s after it was sent.
    clock_.advance(1s);
    ASSERT_TRUE(gateway.flush(10s));
    // The first notice has the id 1; the second must stay open.
    EXPECT_EQ(service.closed(), std::vector<std::uint32_t>{1});
}

} // namespace
