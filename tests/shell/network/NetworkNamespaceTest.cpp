// The application delegate follows the machine's network monitor in a network namespace of this test program
// alone: removing the default route keeps the session (state 1, the network-error row, the framework signed
// in); restoring it asks for a login again, once.
#include "app/shell/YVMenuText.h"
#include "platform/core/NotificationCenter.h"
#include "platform/http/Reachability.h"
#include "platform/net/NetlinkMonitor.h"
#include "platform/process/ProcessRunner.h"
#include "tests/shell/LoginChainFixture.h"

#include <gtest/gtest.h>

#include <any>
#include <cerrno>
#include <cstring>
#include <sched.h>

namespace {

using namespace std::chrono_literals;

bool run(const std::vector<std::string>& command)
{
    const auto result = platform::runProcess(command);
    EXPECT_TRUE(result.succeeded()) << result.describe() << "\n" << result.output;
    return result.succeeded();
}

TEST(NetworkNamespace, LosingTheDefaultRouteKeepsTheSessionAndItsReturnLogsInOnce)
{
    // The whole program moves into a namespace of its own: nothing else of the machine is touched.
    if (::unshare(CLONE_NEWNET) != 0)
        GTEST_SKIP() << "no private network namespace here (needs root): " << std::strerror(errno);
    ASSERT_TRUE(run({"ip", "link", "set", "lo", "up"}));
    // A veth pair (both ends here) has its carrier as soon as both ends are up.
    if (!platform::runProcess({"ip", "link", "add", "yv0", "type", "veth", "peer", "name", "yv1"}).succeeded())
        GTEST_SKIP() << "no veth links in this kernel";
    ASSERT_TRUE(run({"ip", "link", "set", "yv1", "up"}));
    ASSERT_TRUE(run({"ip", "link", "set", "yv0", "up"}));
    ASSERT_TRUE(run({"ip", "addr", "add", "10.77.0.1/24", "dev", "yv0"}));
    ASSERT_TRUE(run({"ip", "route", "add", "default", "via", "10.77.0.2", "dev", "yv0"}));
    logintest::useLoginTestHome();

    logintest::LoginChainHarness h;
    auto& delegate = h.make();
    // The launch's reachability answers and notifications, on the machine's monitor.
    auto live = YVLaunchNeighbours::live();
    const auto reachable = live.isNetworkReachable;
    std::vector<std::int64_t> statuses;
    const auto heard = platform::NotificationCenter::defaultCenter().addObserver(
        YVLaunchNeighbours::kReachabilityChangedNotification, [&](const platform::Notification& note) {
            statuses.push_back(std::any_cast<std::int64_t>(note.userInfo.at("status")));
        });
    auto& monitor = platform::NetlinkMonitor::shared();
    ASSERT_TRUE(h.main.runUntil([&] { return monitor.status() == platform::Reachability::Status::Reachable; }, 5s));
    const auto observation = live.startReachabilityMonitor();
    delegate.addObservers();
    delegate.setLoginStatus(2);
    delegate.statusMenu().refreshMainMenuAfterLogin();
    // The delegate's reachability questions go to the monitor.
    h.reachable = false;

    ASSERT_TRUE(run({"ip", "route", "del", "default"}));
    ASSERT_TRUE(h.main.runUntil([&] { return !statuses.empty(); }, 5s));
    EXPECT_EQ(statuses, (std::vector<std::int64_t>{0}));
    EXPECT_FALSE(reachable());
    EXPECT_EQ(delegate.statusMenu().syncStatusView().image(), "ic_networkError");
    EXPECT_EQ(delegate.statusMenu().syncStatusView().title(), YVMenuText::text("tray_syncinfo_network"));
    h.clock.advance(1s);
    h.main.runPending();
    EXPECT_EQ(delegate.loginStatus(), 1);
    EXPECT_FALSE(h.called("ssoLoginOut"));

    h.reachable = true;
    ASSERT_TRUE(run({"ip", "route", "add", "default", "via", "10.77.0.2", "dev", "yv0"}));
    ASSERT_TRUE(h.main.runUntil([&] { return statuses.size() == 2; }, 5s));
    // A burst of route messages is one change.
    h.main.runUntil([] { return false; }, 300ms);
    EXPECT_EQ(statuses, (std::vector<std::int64_t>{0, 1}));
    EXPECT_TRUE(reachable());
    EXPECT_EQ(h.count("loginPage"), 1u);
    delegate.removeObservers();
}

} // namespace
