// The local channel and the helper service under load, in a private runtime folder of its own:
// - round trip of a 200-byte request to a listener of another thread: p50 and p99 of 20,000;
// - 10,000 badge updates for files of a 5-level tree (10 folders per level), sent by the application's
//   proxy (in batches, as the application sends them) through yorvi-sync-helper to a listener in the module's
//   role: updates per second and time to the last delivery, with the messages the module received (updates and
//   lifted folders);
// - 100,000 badge updates while no module is connected (a restart's badges): the helper's CPU per update, beside
//   the sending side's;
// - the helper's resident memory (and its peak) once those 100,000 files are cached without a module, and once
//   100,000 more files of such a tree are cached while a module takes every update.
// Prints figures and the proposed goals (p99 <= 1 ms; >= 20,000 updates/s). Never fails.

#include "app/finder/channel/FinderChannelNames.h"
#include "app/finder/channel/FinderConnector.h"
#include "app/finder/channel/FinderHelperProxy.h"
#include "bench/support/CpuTime.h"
#include "platform/channel/PortListener.h"
#include "platform/channel/PortSender.h"
#include "platform/dispatch/SharedWorkEnd.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

void roundTrips()
{
    auto listener = platform::PortListener::listen(
        "bench.echo", [](const std::optional<std::string>& text, std::int32_t) { return text.value_or(""); });
    auto sender = platform::PortSender::lookup("bench.echo");
    if (!listener || !sender) {
        std::printf("round trip: no channel\n");
        return;
    }
    const std::string request(200, 'r');
    std::vector<double> samples;
    for (int i = 0; i < 20000; ++i) {
        const auto start = Clock::now();
        sender.value()->send(request, 1, 5s);
        samples.push_back(milliseconds(Clock::now() - start));
    }
    std::sort(samples.begin(), samples.end());
    const double p50 = samples[samples.size() / 2];
    const double p99 = samples[samples.size() * 99 / 100];
    std::printf("round trip of a 200-byte request: p50 %.3f ms, p99 %.3f ms (goal p99 <= 1 ms: %s, ratio %.2f)\n", p50,
                p99, p99 <= 1.0 ? "met" : "missed", p99 / 1.0);
}

pid_t startHelper()
{
    // Another build's helper may stand in, so that two builds are compared in alternation.
    const char* standIn = std::getenv("YV_BENCH_SYNC_HELPER");
    std::string program = standIn && *standIn ? standIn : YV_SYNC_HELPER;
    std::string option = "--idle-exit";
    std::string seconds = "120";
    char* argv[] = {program.data(), option.data(), seconds.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    for (int i = 0; i < 500 && !platform::PortSender::lookup(finder_channel::kHelperServiceName); ++i)
        std::this_thread::sleep_for(10ms);
    return pid;
}

// A field of the process's status in KiB: "VmRSS:" resident now, "VmHWM:" its peak.
long residentKiB(pid_t pid, const std::string& field = "VmRSS:")
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + field.size());
    return 0;
}

// The file of number i in a tree of 5 folder levels with 10 folders each under the root.
std::string treePath(const std::string& root, int i)
{
    std::string path = root;
    int rest = i;
    for (int level = 0; level < 4; ++level) {
        path += "/d" + std::to_string(rest % 10);
        rest /= 10;
    }
    return path + "/f" + std::to_string(i);
}

// Waits until the module's counter stopped moving for `quiet`; answers the time of its last change.
Clock::time_point lastDelivery(const std::atomic<long>& received, const std::atomic<long long>& lastTick,
                               Clock::duration quiet)
{
    long seen = -1;
    auto still = Clock::now();
    while (Clock::now() - still < quiet) {
        std::this_thread::sleep_for(20ms);
        if (received.load() != seen) {
            seen = received.load();
            still = Clock::now();
        }
    }
    return Clock::time_point(Clock::duration(lastTick.load()));
}

// A pass's badges while no file-manager module is there (the usual case at a restart): what the helper spends
// on each, beside what the application's side spends sending it.
void helperWithoutModule(const std::string& root)
{
    const pid_t helper = startHelper();
    if (helper < 0) {
        std::printf("helper: cannot start the helper program\n");
        return;
    }
    constexpr int kUpdates = 100000;
    {
        FinderHelperProxy proxy;
        proxy.sendMessage(root, 2);
        proxy.waitUntilSent(10s);
        std::this_thread::sleep_for(200ms);
        const long idleKiB = residentKiB(helper);
        const double helperBefore = benchsupport::processSeconds(helper).value_or(0);
        const double selfBefore = benchsupport::processSeconds();
        for (int i = 0; i < kUpdates; ++i)
            proxy.sendBadge(treePath(root + "/alone", i), 2);
        proxy.waitUntilSent(120s);
        const double self = benchsupport::processSeconds() - selfBefore;
        // The helper's last frames are read and merged a little after the last send.
        double helperCpu = benchsupport::processSeconds(helper).value_or(0) - helperBefore;
        for (double previous = -1; helperCpu != previous;) {
            std::this_thread::sleep_for(300ms);
            previous = helperCpu;
            helperCpu = benchsupport::processSeconds(helper).value_or(0) - helperBefore;
        }
        std::printf("100,000 badge updates with no module connected: helper %.3f s of CPU (%.1f us each), the "
                    "sending side %.3f s; helper / sender = %.2f\n",
                    helperCpu, helperCpu * 1e6 / kUpdates, self, helperCpu / self);
        // The files and their 11,111 folders are cached, and nothing waits for a module.
        const long fullKiB = residentKiB(helper);
        std::printf(
            "helper resident memory with no module: %ld KiB idle, %ld KiB with about 111,000 cached paths (%.0f "
            "bytes per path), peak %ld KiB\n",
            idleKiB, fullKiB, (fullKiB - idleKiB) * 1024.0 / 111111, residentKiB(helper, "VmHWM:"));
    }
    ::kill(helper, SIGTERM);
    ::waitpid(helper, nullptr, 0);
}

void helperFigures(const std::string& root)
{
    std::atomic<long> received{0};
    std::atomic<long long> lastTick{0};
    FinderConnector module(FinderConnector::Role::Extension);
    module.observeFinderMessage([&](const std::optional<std::string>&, std::int32_t id) -> std::optional<std::string> {
        if (id == 0) {
            ++received;
            lastTick = Clock::now().time_since_epoch().count();
        }
        return std::string("Received File Status Refreshed Message");
    });
    module.connect();
    const pid_t helper = startHelper();
    if (helper < 0) {
        std::printf("helper: cannot start the helper program\n");
        return;
    }
    const long idleKiB = residentKiB(helper);
    {
        FinderHelperProxy proxy;
        proxy.sendMessage(root, 2);
        constexpr int kUpdates = 10000;
        const auto start = Clock::now();
        for (int i = 0; i < kUpdates; ++i)
            proxy.sendBadge(treePath(root, i), i % 2 ? 64 : 2);
        proxy.waitUntilSent(60s);
        const auto last = lastDelivery(received, lastTick, 1s);
        const double seconds = std::chrono::duration<double>(last - start).count();
        std::printf("10,000 badge updates through the helper: %.0f updates/s, last delivery after %.0f ms, %ld "
                    "messages received (goal >= 20,000 updates/s: %s, ratio %.2f)\n",
                    kUpdates / seconds, seconds * 1000, received.load(), kUpdates / seconds >= 20000 ? "met" : "missed",
                    kUpdates / seconds / 20000);

        // 100,000 more files in the same kind of tree: with their lifted folders about 111,000 more paths.
        for (int i = 0; i < 100000; ++i)
            proxy.sendBadge(treePath(root + "/many", i), 2);
        proxy.waitUntilSent(120s);
        lastDelivery(received, lastTick, 1s);
        const long fullKiB = residentKiB(helper);
        std::printf("helper resident memory: %ld KiB idle, %ld KiB with about 132,000 cached paths (%.0f bytes per "
                    "path), peak %ld KiB\n",
                    idleKiB, fullKiB, (fullKiB - idleKiB) * 1024.0 / 132000, residentKiB(helper, "VmHWM:"));
    }
    ::kill(helper, SIGTERM);
    ::waitpid(helper, nullptr, 0);
}

} // namespace

int main()
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    char folder[] = "/tmp/yv-bench-channel-XXXXXX";
    if (!::mkdtemp(folder))
        return 0;
    ::setenv("XDG_RUNTIME_DIR", folder, 1);
    const std::string root = std::string(folder) + "/sync";
    std::filesystem::create_directories(root);
    roundTrips();
    helperWithoutModule(root);
    helperFigures(root);
    std::filesystem::remove_all(folder);
    return 0;
}
