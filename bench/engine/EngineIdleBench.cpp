// The headless program's cost while nothing changes: the service holds N files (placeholders locally), the
// program syncs them, then is left alone for a while. Prints its CPU time over that time (utime + stime of
// all its threads, from /proc/<pid>/stat) as a percentage of one core, and its wakeups per second (the
// context switches of all its threads). Goal: under 0.1 % of one core.
//
// Options: --files N (100000), --seconds N (60).

#include "bench/engine/EngineBenchSupport.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/TempDir.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace {

using namespace enginebench;

// utime + stime of the whole process, in clock ticks; -1 when it can't be read.
long long cpuTicks(pid_t pid)
{
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces: the fields are counted from its closing parenthesis (field 2).
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int number = 3; fields >> field; ++number) {
        if (number == 14)
            utime = std::stoll(field);
        if (number == 15) {
            stime = std::stoll(field);
            return utime + stime;
        }
    }
    return -1;
}

// Voluntary and involuntary context switches of every thread of the process.
long long contextSwitches(pid_t pid)
{
    long long total = 0;
    std::error_code failure;
    for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), failure)) {
        std::ifstream in(task.path() / "status");
        std::string line;
        while (std::getline(in, line))
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
                total += std::stoll(line.substr(line.find(':') + 1));
    }
    return total;
}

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
    // The pass's last tasks and their database writes end; then nothing changes.
    std::this_thread::sleep_for(10s);

    const long long ticksBefore = cpuTicks(program.pid());
    const long long switchesBefore = contextSwitches(program.pid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long long ticks = cpuTicks(program.pid()) - ticksBefore;
    const long long switches = contextSwitches(program.pid()) - switchesBefore;
    const double cpuSeconds = static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    fmt::print("idle: {:.3f} % of one core over {} s ({:.2f} s of CPU), {:.1f} wakeups/s (goal: < 0.1 %)\n",
               100.0 * cpuSeconds / seconds, seconds, cpuSeconds, static_cast<double>(switches) / seconds);
    return 0;
}
