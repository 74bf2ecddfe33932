#include "app/finder/channel/FinderChannelNames.h"
#include "app/finder/channel/FinderSyncTool.h"
#include "finder-extension/YVFinderSyncWatchdog.h"
#include "platform/channel/BroadcastObserver.h"
#include "tests/platform/channel/ChannelTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// A file-manager process with the module loaded (finder_extension_host), ended with SIGTERM as on exit.
class ModuleHostProcess
{
public:
    ModuleHostProcess()
    {
        char* const argv[] = {const_cast<char*>(YV_NAUTILUS_HOST_PATH), nullptr};
        if (::posix_spawn(&pid_, YV_NAUTILUS_HOST_PATH, nullptr, nullptr, argv, environ) != 0)
            pid_ = -1;
    }
    ~ModuleHostProcess() { end(SIGKILL); }
    ModuleHostProcess(const ModuleHostProcess&) = delete;
    ModuleHostProcess& operator=(const ModuleHostProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    void end(int signal = SIGTERM)
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, signal);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// The recorded owner is this process and it holds the host port.
bool ownsThePort(pid_t pid)
{
    return FinderSyncTool::getRecentlyProccessID() == pid && YVFinderSyncWatchdog::isAliveInProccessList(pid);
}

class RestartCounter
{
public:
    RestartCounter()
    {
        auto observed = platform::BroadcastObserver::observe(
            finder_channel::kExtensionRestartNotification,
            [this](const std::string&, const std::optional<std::string>&) { ++count_; });
        if (observed)
            observer_ = std::move(observed.value());
    }
    int count() const { return count_; }

private:
    std::atomic<int> count_{0};
    std::unique_ptr<platform::BroadcastObserver> observer_;
};

} // namespace

TEST(FinderWatchdogTest, ASecondInstanceStaysQuietAndTakesOverWhenTheFirstEnds)
{
    yvtest::ChannelTestEnvironment environment;
    ::setenv("XDG_DATA_DIRS", YV_EMBLEM_DATA_DIR, 1);
    RestartCounter restarts;

    ModuleHostProcess first;
    ASSERT_GT(first.pid(), 0);
    ASSERT_TRUE(yvtest::waitFor([&] { return ownsThePort(first.pid()); }));
    ASSERT_TRUE(yvtest::waitFor([&] { return restarts.count() == 1; }));

    ModuleHostProcess second;
    ASSERT_GT(second.pid(), 0);
    // Past the third tick of its life: still running, and the first still owns the port.
    std::this_thread::sleep_for(3500ms);
    EXPECT_TRUE(second.running());
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(ownsThePort(first.pid()));
    EXPECT_EQ(restarts.count(), 1);

    const auto ended = std::chrono::steady_clock::now();
    first.end();
    ASSERT_TRUE(yvtest::waitFor([&] { return ownsThePort(second.pid()); }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - ended, 2500ms);
    // It asks the helper to send roots and statuses again.
    EXPECT_TRUE(yvtest::waitFor([&] { return restarts.count() == 2; }));
}

TEST(FinderWatchdogTest, ARecordNamingALiveProcessWithoutThePortIsTakenOver)
{
    yvtest::ChannelTestEnvironment environment;
    ::setenv("XDG_DATA_DIRS", YV_EMBLEM_DATA_DIR, 1);
    // This test process runs but listens on no host port.
    ASSERT_TRUE(FinderSyncTool::saveProccessInfo());
    EXPECT_FALSE(YVFinderSyncWatchdog::isAliveInProccessList(::getpid()));
    EXPECT_FALSE(YVFinderSyncWatchdog::isAliveInProccessList(0));

    ModuleHostProcess host;
    ASSERT_TRUE(yvtest::waitFor([&] { return ownsThePort(host.pid()); }, 5s));
    // A crashed owner (its socket file left behind) is replaced too.
    host.end(SIGKILL);
    ModuleHostProcess next;
    ASSERT_TRUE(yvtest::waitFor([&] { return ownsThePort(next.pid()); }, 5s));
}
