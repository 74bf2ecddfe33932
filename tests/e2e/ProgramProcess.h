#pragma once

// A program (the headless one by default) as a child process of a test: standard output and error into a pipe that the test
// reads on demand; killed at the end when still running.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace e2etest {

class ProgramProcess
{
public:
#ifdef YV_HEADLESS_PROGRAM
    explicit ProgramProcess(const std::vector<std::string>& options) : ProgramProcess(YV_HEADLESS_PROGRAM, options) {}
#endif
    ProgramProcess(const std::string& program, const std::vector<std::string>& options)
    {
        std::vector<std::string> arguments{program};
        arguments.insert(arguments.end(), options.begin(), options.end());
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        output_ = output[0];
        if (spawned != 0)
            throw std::runtime_error("the program could not be started");
    }
    ~ProgramProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
    }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // Reads standard output until it holds `text` or the bound passes.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds bound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (output.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd ready{output_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[4096];
            const auto got = ::read(output_, buffer, sizeof buffer);
            if (got <= 0)
                return output.find(text) != std::string::npos;
            output.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

    // Reads standard output until the program has written nothing for `quietFor`; false if it still writes
    // when the bound passes.
    bool waitForSilence(std::chrono::milliseconds quietFor, std::chrono::milliseconds bound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        auto quietSince = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - quietSince < quietFor) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            const auto size = output.size();
            drain();
            if (output.size() != size)
                quietSince = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // How often `text` stands in what the program wrote so far.
    std::size_t count(const std::string& text)
    {
        drain();
        std::size_t found = 0;
        for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
            ++found;
        return found;
    }

    pid_t pid() const { return pid_; }

    // Still the same process, not ended.
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    void signal(int number) { ::kill(pid_, number); }

    // The exit status once the program ended within the bound; nothing when it was still running or a signal
    // ended it (then named at the end of `output`). What it writes meanwhile is read into `output`, so a
    // full pipe never holds it up and a failing test can show it.
    std::optional<int> waitExit(std::chrono::milliseconds bound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            drain();
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                drain();
                if (WIFSIGNALED(status))
                    output += "\n[ended by signal " + std::to_string(WTERMSIG(status)) + "]\n";
                return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    // Interrupts it and waits (bounded) for its exit status; nothing when it did not exit by itself.
    std::optional<int> interrupt(std::chrono::milliseconds bound)
    {
        signal(SIGINT);
        return waitExit(bound);
    }

    std::string output;

private:
    // Reads what the program has written so far, without waiting.
    void drain()
    {
        pollfd ready{output_, POLLIN, 0};
        char buffer[4096];
        while (::poll(&ready, 1, 0) > 0) {
            const auto got = ::read(output_, buffer, sizeof buffer);
            if (got <= 0)
                return;
            output.append(buffer, static_cast<std::size_t>(got));
        }
    }

    pid_t pid_ = -1;
    int output_ = -1;
};

} // namespace e2etest
