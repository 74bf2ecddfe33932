#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace yvtest {

// Forks a child that runs `body` and exits 0 when it answered true. Fork before starting threads: the
// child must not inherit a lock held by another thread.
inline pid_t startChildProcess(const std::function<bool()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        bool ok = false;
        try {
            ok = body();
        } catch (...) {
            ok = false;
        }
        ::_exit(ok ? 0 : 1);
    }
    return pid;
}

// Waits for the child; one that does not finish within the bound is killed and counts as failed.
inline bool waitChildProcess(pid_t pid, std::chrono::milliseconds bound = std::chrono::seconds(30))
{
    if (pid <= 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Runs `body` in a child process, so that it sees only what is on disk.
inline bool runInChildProcess(const std::function<bool()>& body)
{
    return waitChildProcess(startChildProcess(body));
}

} // namespace yvtest
