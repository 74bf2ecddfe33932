/*
 * Runs the headless program as a child process for a benchmark, polls for a condition up to a time
 * bound, and reads integer options. A benchmark starts a Program, waits with waitUntil for the
 * effects it wants to measure, and the destructor then stops the child.
 */
#pragma once

// What the engine benchmarks share: the headless program run as a process, bounded waits and options.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace enginebench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr const char* kRootName = "Kalto Pemra Drive";
inline constexpr const char* kMyDrive = "My Drive.localized";

// Tests the condition before the deadline, so even a zero bound calls it once. The bound cannot
// cut short a running call, and a zero step suits a condition that sleeps itself.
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
    Program(const std::vector<std::string>& arguments, const fs::path& output)
    {
        std::vector<std::string> line{YV_HEADLESS_PROGRAM};
        line.insert(line.end(), arguments.begin(), arguments.end());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // These pointers reach into the strings of line, which must stay unchanged until the spawn
        // returns.
        std::vector<char*> argv;
        for (auto& argument : line)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGINT);
        // Up to 100 polls of 100 ms give the child about 10 s to end after SIGINT before SIGKILL.
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            std::this_thread::sleep_for(100ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// The first match wins; a name given last, without a value, yields the fallback, and non-numeric
// text yields 0.
inline int optionOr(int argc, char** argv, const std::string& name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name)
            return std::atoi(argv[i + 1]);
    return fallback;
}

} // namespace enginebench
