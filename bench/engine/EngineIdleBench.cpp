// The headless program's cost while nothing changes: the service holds N files (placeholders locally), the
// program syncs them, then is left alone for a while. Prints its CPU time over that time (utime + stime of
// all its threads, from /proc/<pid>/stat) as a percentage of one core, and its wakeups per second (the
// context switches of all its threads), and its peak resident memory; beside them the CPU and peak memory of
// the processes it started (the helper service, the file-launch helper). Goal: under 0.1 % of one core.
//
// Options: --files N (100000), --seconds N (60).

#include "bench/support/ProgramBench.h"
#include "platform/dispatch/SharedWorkEnd.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/TempDir.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

using namespace programbench;

std::size_t entriesIn(const fs::path& folder)
{
    std::error_code failure;
    std::size_t count = 0;
    for (auto it = fs::directory_iterator(folder, failure); !failure && it != fs::directory_iterator();
         it.increment(failure))
        ++count;
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    ::signal(SIGPIPE, SIG_IGN);
    const int files = optionOr(argc, argv, "--files", 100000);
    const int seconds = optionOr(argc, argv, "--seconds", 60);

    yvtest::TestHome home;
    yvtest::TempDir work("yv-bench-idle");
    yvtest::LocalDriveServiceOptions serviceOptions{work.path() / "service"};
    serviceOptions.demoAccount = work.path() / "session.json";
    yvtest::LocalDriveService service(serviceOptions);
    auto& control = service.control();
    const std::string folderKey = control.makeFolder(control.personalRootKey(), "Idle").at("resourceKey");
    control.makeFiles(folderKey, files, "idle", false, 4096);

    const fs::path parent = work.path() / "Sync";
    fs::create_directories(parent);
    const auto began = std::chrono::steady_clock::now();
    Program program({"--session", serviceOptions.demoAccount.string(), "--sync-root-parent", parent.string(),
                     "--connect-to", "127.0.0.1:" + std::to_string(service.port()), "--ca", service.caPath().string()},
                    work.path() / "program.out");
    if (!program.started()) {
        fmt::print("the program did not start\n");
        return 0;
    }
    const fs::path idle = parent / kRootName / kMyDrive / "Idle";
    const bool synced =
        waitUntil([&] { return entriesIn(idle) >= static_cast<std::size_t>(files); }, std::chrono::hours(1), 500ms);
    const double syncSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    fmt::print("sync: {} {} files in {:.1f} s\n", synced ? "all" : "NOT all of", files, syncSeconds);
    std::fflush(stdout);
    // The pass's last tasks and their database writes end: the program is settled once it used less than
    // 1 % of a core over 5 s.
    const bool settled = waitUntil(
        [&] {
            const auto before = cpuSeconds(program.pid());
            std::this_thread::sleep_for(5s);
            const auto after = cpuSeconds(program.pid());
            return before && after && *after - *before < 0.05;
        },
        std::chrono::minutes(30), 0ms);
    const double settleSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() - syncSeconds;
    fmt::print("settled: {} {:.1f} s after the last file appeared\n", settled ? "yes," : "NOT", settleSeconds);
    std::fflush(stdout);

    const auto cpuBefore = cpuSeconds(program.pid());
    const long long switchesBefore = contextSwitches(program.pid());
    const HelperTally helpers;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto cpuAfter = cpuSeconds(program.pid());
    const long long switches = contextSwitches(program.pid()) - switchesBefore;
    if (!cpuBefore || !cpuAfter) {
        fmt::print("idle: the program's CPU time could not be read\n");
        return 0;
    }
    const double cpu = *cpuAfter - *cpuBefore;
    fmt::print("idle: {:.3f} % of one core over {} s ({:.2f} s of CPU), {:.1f} wakeups/s (goal: < 0.1 %)\n",
               100.0 * cpu / seconds, seconds, cpu, static_cast<double>(switches) / seconds);
    fmt::print("idle: the processes it started (helper service, file-launch helper) {:.3f} % of one core\n",
               100.0 * helpers.cpuUsed() / seconds);
    fmt::print("peak resident memory: {} MiB, of the processes it started {} MiB\n", peakResidentKiB(program.pid()) / 1024,
               HelperTally::peakKiB() / 1024);
    return 0;
}
