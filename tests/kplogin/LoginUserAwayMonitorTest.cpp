/*
 * Checks where LoginUserAwayMonitor::systemIdleTime() gets the idle time and how it converts it to
 * shifted seconds. The fixture starts a private session bus, points the environment at it and
 * takes the fallbacks away; a test then adds an idle monitor, a logind session object or a virtual
 * X display and sees which one answers. GNOME's monitor is asked first, then logind, then the X
 * server, and there is no value when none can tell. Environment variables belong to the whole
 * process, so the fixture saves those it changes and puts them back.
 */
#include "KPLogin/Controller/LoginUserAwayMonitor.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/VirtualDisplay.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A private session bus with a stand-in for the compositor's idle monitor, whose idle counter the test sets.
class IdleMonitorBus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // With --fork the daemon runs on by itself, so its output is the only way to learn the
        // address, on the first line, and the pid, on the second.
        platform::ProcessResult daemon =
            platform::runProcess({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"});
        if (!daemon.succeeded())
            GTEST_SKIP() << "no dbus-daemon here: " << daemon.describe();
        std::istringstream lines(daemon.output);
        std::getline(lines, address_);
        lines >> daemonPid_;
        ASSERT_FALSE(address_.empty());
        setEnv("DBUS_SESSION_BUS_ADDRESS", address_);
        // The fallbacks find nothing unless a test provides them.
        setEnv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/yv-system-bus");
        setEnv("DISPLAY", std::nullopt);
        setEnv("WAYLAND_DISPLAY", std::nullopt);
        setEnv("XDG_SESSION_TYPE", std::nullopt);
    }

    // Also runs when SetUp skipped, so the connections may be null. Each event loop stops before
    // its object and connection go, because its thread reads this fixture's values. systemBus_ is
    // declared last and would be destroyed before the logind connection, so it is released here,
    // after it.
    void TearDown() override
    {
        if (connection_)
            connection_->leaveEventLoop();
        object_.reset();
        connection_.reset();
        if (logindConnection_)
            logindConnection_->leaveEventLoop();
        logind_.reset();
        logindConnection_.reset();
        systemBus_.reset();
        for (const auto& [name, value] : savedEnvironment_)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        // A pid of 0 would send the signal to this process's own group.
        if (daemonPid_ > 0)
            ::kill(daemonPid_, SIGTERM);
    }

    void setEnv(const std::string& name, const std::optional<std::string>& value)
    {
        // Only the first change saves the old value: a test that sets DISPLAY after SetUp removed
        // it still gets the original back at the end.
        if (!savedEnvironment_.count(name)) {
            const char* old = std::getenv(name.c_str());
            savedEnvironment_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }

    // A stand-in for logind's session object on a bus that serves as the system bus.
    // False when no bus daemon can start.
    bool startLogind()
    {
        systemBus_ = std::make_unique<yvtest::PrivateBus>();
        if (systemBus_->address().empty())
            return false;
        setEnv("DBUS_SYSTEM_BUS_ADDRESS", systemBus_->address());
        logindConnection_ = sdbus::createSessionBusConnectionWithAddress(systemBus_->address());
        logindConnection_->requestName("org.freedesktop.login1");
        logind_ = sdbus::createObject(*logindConnection_, "/org/freedesktop/login1/session/auto");
        const char* session = "org.freedesktop.login1.Session";
        logind_->registerProperty("IdleHint").onInterface(session).withGetter([this] { return idleHint_.load(); });
        logind_->registerProperty("IdleSinceHintMonotonic").onInterface(session).withGetter([this] {
            return idleSinceMicroseconds_.load();
        });
        logind_->finishRegistration();
        logindConnection_->enterEventLoopAsync();
        return true;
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

    // Closing the connection gives up the bus name, so the next question finds no idle monitor.
    // The emptied pointers make TearDown pass over this connection.
    void leaveIdleMonitor()
    {
        connection_->leaveEventLoop();
        object_.reset();
        connection_.reset();
    }

    // Atomic, because the event-loop threads read these while the test changes them.
    std::atomic<std::uint64_t> idleMilliseconds_{0};
    std::atomic<bool> idleHint_{false};
    std::atomic<std::uint64_t> idleSinceMicroseconds_{0};

private:
    std::string address_;
    pid_t daemonPid_ = 0;
    std::map<std::string, std::optional<std::string>> savedEnvironment_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    std::unique_ptr<sdbus::IConnection> logindConnection_;
    std::unique_ptr<sdbus::IObject> logind_;
    std::unique_ptr<yvtest::PrivateBus> systemBus_;
};

// logind states IdleSinceHintMonotonic in microseconds of CLOCK_MONOTONIC, so the test has to take
// its times from the same clock.
std::uint64_t monotonicMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

} // namespace

// Milliseconds become nanoseconds and are shifted right by 30 bits: 180'000 ms are 180e9 ns, which
// leaves 167 and not 180. UINT64_MAX ms would overflow on the way to nanoseconds, so the value
// stops at 9e18 ns, about 8.4 billion shifted seconds.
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

// Outside GNOME: logind's hint when the desktop keeps it, else the X server's screen-saver counter.
TEST_F(IdleMonitorBus, OutsideGnomeLogindAndThenX11Answer)
{
    if (!startLogind())
        GTEST_SKIP() << "no dbus-daemon here";

    // With the hint off, the time of the last change decides: 0 means that nobody keeps the hint
    // and gives no value, another time means a user who is active and gives 0.
    EXPECT_FALSE(LoginUserAwayMonitor::systemIdleTime()) << "a hint nobody ever set tells nothing";
    idleSinceMicroseconds_ = monotonicMicroseconds() - 500'000'000;
    EXPECT_EQ(LoginUserAwayMonitor::systemIdleTime(), 0) << "not idle since the last change";
    idleHint_ = true;
    idleSinceMicroseconds_ = monotonicMicroseconds() - 200'000'000;
    const std::optional<std::int64_t> idle = LoginUserAwayMonitor::systemIdleTime();
    ASSERT_TRUE(idle);
    // 200e9 / 2^30 is about 186.3. The tolerance covers the fraction cut off by the shift and the
    // time between setting the start and asking.
    EXPECT_NEAR(static_cast<double>(*idle), 200e9 / (1 << 30), 2.0) << "idle for 200 s";

    startIdleMonitor();
    // 1'000 ms shift down to 0 while logind still stands at about 186, so the 0 can only come from
    // GNOME's monitor.
    idleMilliseconds_ = 1'000;
    EXPECT_EQ(LoginUserAwayMonitor::systemIdleTime(), 0) << "GNOME's monitor comes first";
    leaveIdleMonitor();

    // Back to a hint nobody set, so that logind drops out and the X server is asked.
    idleHint_ = false;
    idleSinceMicroseconds_ = 0;
    yvtest::VirtualDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "Xvfb is not installed";
    setEnv("DISPLAY", display.name());
    const std::optional<std::int64_t> x11 = LoginUserAwayMonitor::systemIdleTime();
    ASSERT_TRUE(x11) << "the X server's screen-saver counter answers";
    EXPECT_LT(*x11, 60) << "the server has just started";
    // DISPLAY still names the running server; the session type alone takes its answer away.
    setEnv("XDG_SESSION_TYPE", "wayland");
    EXPECT_FALSE(LoginUserAwayMonitor::systemIdleTime()) << "under Wayland X11 sees only its own clients' input";
}
