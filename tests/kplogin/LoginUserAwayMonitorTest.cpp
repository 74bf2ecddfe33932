#include "KPLogin/Controller/LoginUserAwayMonitor.h"
#include "platform/process/ProcessRunner.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <sstream>

namespace {

// A private session bus with a stand-in for the compositor's idle monitor, whose idle counter the test sets.
class IdleMonitorBus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::ProcessResult daemon =
            platform::runProcess({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"});
        if (!daemon.succeeded())
            GTEST_SKIP() << "no dbus-daemon here: " << daemon.describe();
        std::istringstream lines(daemon.output);
        std::getline(lines, address_);
        lines >> daemonPid_;
        ASSERT_FALSE(address_.empty());
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            oldAddress_ = old;
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }

    void TearDown() override
    {
        if (connection_)
            connection_->leaveEventLoop();
        object_.reset();
        connection_.reset();
        oldAddress_ ? setenv("DBUS_SESSION_BUS_ADDRESS", oldAddress_->c_str(), 1)
                    : unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (daemonPid_ > 0)
            ::kill(daemonPid_, SIGTERM);
    }

    void startIdleMonitor()
    {
        connection_ = sdbus::createSessionBusConnectionWithAddress(address_);
        connection_->requestName("org.gnome.Mutter.IdleMonitor");
        object_ = sdbus::createObject(*connection_, "/org/gnome/Mutter/IdleMonitor/Core");
        object_->registerMethod("GetIdletime").onInterface("org.gnome.Mutter.IdleMonitor").implementedAs([this] {
            return idleMilliseconds_.load();
        });
        object_->finishRegistration();
        connection_->enterEventLoopAsync();
    }

    std::atomic<std::uint64_t> idleMilliseconds_{0};

private:
    std::string address_;
    pid_t daemonPid_ = 0;
    std::optional<std::string> oldAddress_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
};

} // namespace

TEST_F(IdleMonitorBus, IdleSecondsAreTheNanosecondCounterShiftedBy30Bits)
{
    EXPECT_FALSE(LoginUserAwayMonitor::systemIdleTime()) << "a bus without an idle monitor tells nothing";

    startIdleMonitor();
    const std::pair<std::uint64_t, std::int64_t> cases[] = {
        {0, 0},
        {999, 0},
        {180'000, 167},
        {193'000, 179}, // still below the away threshold of 180
        {194'000, 180},
        {3'600'000, 3352},
        {UINT64_MAX, 9'000'000'000'000'000'000 >> 30}, // a counter beyond reason is capped, not wrapped
    };
    for (const auto& [milliseconds, seconds] : cases) {
        idleMilliseconds_ = milliseconds;
        EXPECT_EQ(LoginUserAwayMonitor::systemIdleTime(), seconds) << milliseconds << " ms";
    }
}
