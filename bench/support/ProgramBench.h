#pragma once

// What the benchmarks of the headless program share: the program run as a process, bounded waits, options,
// percentiles, retried control calls and the process's CPU time and wakeups.

#include "bench/support/CpuTime.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace programbench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr const char* kRootName = "Kalto Pemra Drive";
inline constexpr const char* kMyDrive = "My Drive.localized";

inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound,
                      std::chrono::milliseconds step = 20ms)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

// The program with its output in a file; interrupted and reaped at the end.
class Program
{
public:
    // `launcher`, when given, runs the program: the line is the launcher's, then the program and its
    // arguments (a profiler, say); pid() is then the program's own.
    Program(const std::vector<std::string>& arguments, const fs::path& output,
            const std::vector<std::string>& launcher = {})
    {
        std::vector<std::string> line = launcher;
        line.push_back(YV_HEADLESS_PROGRAM);
        line.insert(line.end(), arguments.begin(), arguments.end());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv;
        for (auto& argument : line)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        programPid_ = pid_;
        // valgrind runs the program in its own process, and slowly: its stop gets longer.
        const bool inProcess = !launcher.empty() && launcher.front() == "valgrind";
        if (inProcess)
            stopTurns_ = 600;
        if (pid_ > 0 && !launcher.empty() && !inProcess) {
            // The launcher's child that runs the program, once it has started it (a launcher may start helpers
            // of its own first).
            programPid_ = -1;
            for (int i = 0; i < 100 && programPid_ <= 0; ++i) {
                programPid_ = childRunning(pid_, fs::path(YV_HEADLESS_PROGRAM).filename());
                if (programPid_ <= 0)
                    std::this_thread::sleep_for(50ms);
            }
        }
    }
    ~Program()
    {
        if (pid_ <= 0)
            return;
        if (programPid_ > 0 && programPid_ != pid_)
            ::kill(programPid_, SIGINT);
        ::kill(pid_, SIGINT);
        for (int i = 0; i < stopTurns_; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            std::this_thread::sleep_for(100ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    bool started() const { return pid_ > 0 && programPid_ > 0; }
    pid_t pid() const { return programPid_; }

private:
    // The child of `parent` whose executable is named `name`, or -1.
    static pid_t childRunning(pid_t parent, const fs::path& name)
    {
        std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
        for (pid_t child = 0; children >> child;) {
            std::error_code failure;
            if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", failure).filename() == name)
                return child;
        }
        return -1;
    }

    pid_t pid_ = -1;
    pid_t programPid_ = -1;
    // Turns of 100 ms the stop may take before the process is killed.
    int stopTurns_ = 100;
};

inline int optionOr(int argc, char** argv, const std::string& name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name)
            return std::atoi(argv[i + 1]);
    return fallback;
}

inline double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// A control call again when the service had closed the client's idle connection under it.
template <typename Call> auto retrying(Call call)
{
    for (int attempt = 1;; ++attempt) {
        try {
            return call();
        } catch (const std::runtime_error&) {
            if (attempt == 3)
                throw;
        }
    }
}

// User plus system CPU time of the process and all its threads, in seconds; nothing when it can't be read.
inline std::optional<double> cpuSeconds(pid_t pid)
{
    return benchsupport::processSeconds(pid);
}

// Voluntary and involuntary context switches of every thread of the process.
inline long long contextSwitches(pid_t pid)
{
    long long total = 0;
    std::error_code failure;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", failure)) {
        std::ifstream in(task.path() / "status");
        std::string line;
        while (std::getline(in, line))
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
                total += std::stoll(line.substr(line.find(':') + 1));
    }
    return total;
}

// The process's peak resident set (VmHWM) in KiB; 0 when it can't be read.
inline long long peakResidentKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmHWM:"))
            return std::stoll(line.substr(line.find(':') + 1));
    return 0;
}

// The processes the program starts and that leave its process tree (they are started detached and may
// outlive it): the helper service and the file-launch helper. They are known by their executables beside
// the program and by the runtime folder they share with this benchmark: programs of other runs on the
// machine use folders of their own.
inline std::vector<pid_t> startedHelpers()
{
    static const std::vector<std::string> names{"yorvi-sync-helper", "yorvi-sync-open"};
    const fs::path folder = fs::path(YV_HEADLESS_PROGRAM).parent_path();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string mark = std::string("XDG_RUNTIME_DIR=") + (runtime ? runtime : "");
    std::vector<pid_t> found;
    std::error_code failure;
    for (const auto& entry : fs::directory_iterator("/proc", failure)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code gone;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", gone);
        if (gone || exe.parent_path() != folder ||
            std::find(names.begin(), names.end(), exe.filename().string()) == names.end())
            continue;
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        bool ours = false;
        for (std::string variable; std::getline(in, variable, '\0');)
            ours = ours || variable == mark;
        if (ours)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// The CPU time and peak memory of the processes the program started, over one run: CPU used from the
// tally's making (a helper that outlived the program's last run counts only what it used since), the peak
// resident set of each as the kernel keeps it.
class HelperTally
{
public:
    HelperTally()
    {
        for (const pid_t pid : startedHelpers())
            before_.emplace_back(pid, programbench::cpuSeconds(pid).value_or(0));
    }

    // CPU seconds used since the tally was made, all of them together; a helper that ended in between
    // is not counted (the helper service ends only 30 s after its program).
    double cpuUsed() const
    {
        double total = 0;
        for (const pid_t pid : startedHelpers()) {
            const auto now = programbench::cpuSeconds(pid);
            if (!now)
                continue;
            const auto earlier =
                std::find_if(before_.begin(), before_.end(), [pid](const auto& entry) { return entry.first == pid; });
            total += *now - (earlier == before_.end() ? 0 : earlier->second);
        }
        return total;
    }

    // The sum of their peak resident sets, in KiB (the helper service's over its whole life, which may span
    // several runs of the program).
    static long long peakKiB()
    {
        long long total = 0;
        for (const pid_t pid : startedHelpers())
            total += peakResidentKiB(pid);
        return total;
    }

private:
    std::vector<std::pair<pid_t, double>> before_;
};

} // namespace programbench
