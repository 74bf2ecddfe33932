/*
 * Starts the test peer program with pipes on its standard input and output, so a test can read its
 * lines and end it. Closing the input tells a waiting peer to finish, readLine collects its
 * answers, and wait reaps it. The destructor closes the input, then kills and reaps a child not
 * yet waited for.
 */
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace yvtest {

// The channel test peer as a child process, with a pipe to its input and one from its output.
class ChannelPeerProcess
{
public:
    explicit ChannelPeerProcess(std::vector<std::string> arguments)
    {
        // Close-on-exec keeps the original pipe ends out of the child; only the copies made on 0
        // and 1 survive. A child holding the write end of its own input would never see that input
        // end.
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        arguments.insert(arguments.begin(), YV_CHANNEL_TEST_PEER);
        // Holds pointers into the strings of arguments, so it is filled only after the insert,
        // which may move them.
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, YV_CHANNEL_TEST_PEER, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        input_ = input[1];
        output_ = output[0];
    }
    ~ChannelPeerProcess()
    {
        closeInput();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (output_ >= 0)
            ::close(output_);
    }
    ChannelPeerProcess(const ChannelPeerProcess&) = delete;
    ChannelPeerProcess& operator=(const ChannelPeerProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The next line of the child's output, or none at its end or after `timeout`.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        // One deadline covers the whole call, so output arriving in small pieces does not extend
        // the wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const std::size_t end = buffered_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffered_.substr(0, end);
                // One read may bring several lines: from "a\nb\n" this call returns "a" and the
                // next finds "b" without reading.
                buffered_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd entry{output_, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char chunk[4096];
            const ssize_t got = ::read(output_, chunk, sizeof chunk);
            if (got <= 0)
                return std::nullopt;
            buffered_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    void closeInput()
    {
        if (input_ >= 0)
            ::close(input_);
        input_ = -1;
    }
    void kill(int signal = SIGKILL)
    {
        // pid_ stays set, because the killed child still has to be reaped by wait.
        if (pid_ > 0)
            ::kill(pid_, signal);
    }
    // The child's exit status (or 128 + signal).
    int wait()
    {
        if (pid_ <= 0)
            return -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Forgetting the id makes a second wait return -1 and keeps kill and the destructor off a
        // number the system may have reused. A child ended by SIGKILL gives 128 + 9 = 137.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    // Bytes read from the child but not yet returned as a line.
    std::string buffered_;
};

} // namespace yvtest
