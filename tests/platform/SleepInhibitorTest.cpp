// Sleep and wake from a stand-in logind on a private bus named as the system bus: PrepareForSleep true then
// false reach the handlers on the main queue, and the delay lock on sleep is held, let go once the sleep
// handler ran, and taken again after wake.
#include "platform/core/MainQueue.h"
#include "platform/device/LogindSleepMonitor.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/PrivateBus.h"

#include <sdbus-c++/sdbus-c++.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// logind's manager with Inhibit and PrepareForSleep only. Each lock handed out is the write end of a pipe whose
// read end the test keeps: it reads end-of-file once the monitor has let go of the lock.
class StandInLogind
{
public:
    explicit StandInLogind(const std::string& address)
    {
        connection_ = sdbus::createSessionBusConnectionWithAddress(address);
        connection_->requestName("org.freedesktop.login1");
        object_ = sdbus::createObject(*connection_, "/org/freedesktop/login1");
        object_->registerMethod("Inhibit")
            .onInterface(kManager)
            .implementedAs([this](const std::string& what, const std::string&, const std::string&,
                                  const std::string& mode) {
                int ends[2];
                if (::pipe(ends) != 0)
                    throw sdbus::Error("org.freedesktop.DBus.Error.Failed", "no pipe");
                const std::lock_guard lock(mutex_);
                requests_.push_back(what + "/" + mode);
                readEnds_.push_back(ends[0]);
                // The reply holds its own copy of the write end.
                return sdbus::UnixFd(ends[1], sdbus::adopt_fd);
            });
        object_->registerSignal("PrepareForSleep").onInterface(kManager).withParameters<bool>();
        object_->finishRegistration();
        connection_->enterEventLoopAsync();
    }
    ~StandInLogind()
    {
        connection_->leaveEventLoop();
        for (int fd : readEnds_)
            ::close(fd);
    }

    void prepareForSleep(bool sleeping)
    {
        object_->emitSignal("PrepareForSleep").onInterface(kManager).withArguments(sleeping);
    }
    std::vector<std::string> requests()
    {
        const std::lock_guard lock(mutex_);
        return requests_;
    }
    // Whether the monitor still holds lock `index`.
    bool held(size_t index)
    {
        int fd = -1;
        {
            const std::lock_guard lock(mutex_);
            if (index >= readEnds_.size())
                return false;
            fd = readEnds_[index];
        }
        pollfd ready{fd, POLLIN, 0};
        return ::poll(&ready, 1, 0) == 0;
    }

private:
    static constexpr const char* kManager = "org.freedesktop.login1.Manager";
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<int> readEnds_;
};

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
        StandInLogind logind(bus.address());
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
