#include "platform/process/ProcessRunner.h"

#include "platform/files/UniqueFd.h"
#include "platform/process/EnvironmentLock.h"
#include "platform/process/SpawnSignalState.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// After the kill at a time-out, the longest we wait for the program to be reaped.
constexpr std::chrono::seconds kReapAfterKillBound{5};
// Without a pidfd, how often the end of the program is polled.
constexpr std::chrono::milliseconds kExitPollInterval{10};

class SpawnFileActions
{
public:
    SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes
{
public:
    SpawnAttributes() { posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// The child gets its own process group (so a time-out kills whatever it started) and a shell child's signal
// state.
int configureAttributes(SpawnAttributes& attributes)
{
    if (int rc = setShellSignalState(*attributes.get(), POSIX_SPAWN_SETPGROUP))
        return rc;
    return posix_spawnattr_setpgroup(attributes.get(), 0);
}

int configureFileActions(SpawnFileActions& actions, int outputFd, const std::filesystem::path& workingDirectory)
{
    if (int rc = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0))
        return rc;
    if (int rc = posix_spawn_file_actions_adddup2(actions.get(), outputFd, STDOUT_FILENO))
        return rc;
    if (!workingDirectory.empty())
        return posix_spawn_file_actions_addchdir_np(actions.get(), workingDirectory.c_str());
    return 0;
}

// Reads whatever the pipe holds now; closes it at end of file.
void drainPipe(UniqueFd& pipe, ProcessResult& result, std::size_t limit)
{
    char buffer[65536];
    while (pipe) {
        ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
        if (n > 0) {
            std::size_t room = limit - std::min(limit, result.output.size());
            std::size_t kept = std::min(room, static_cast<std::size_t>(n));
            result.output.append(buffer, kept);
            if (kept < static_cast<std::size_t>(n))
                result.outputTruncated = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        pipe.reset(); // end of file, or an error that ends reading
    }
}

// The running child: tells when it has ended, through a pidfd where the kernel offers one.
class Child
{
public:
    // Called through syscall(): Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage.
    explicit Child(pid_t pid) : pid_(pid), pidFd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

    // Reaps the child if it has ended; the wait status once it has.
    std::optional<int> reap()
    {
        if (status_)
            return status_;
        int status = 0;
        pid_t rc;
        do
            rc = ::waitpid(pid_, &status, WNOHANG);
        while (rc < 0 && errno == EINTR);
        if (rc == pid_)
            status_ = status;
        return status_;
    }

    // Waits until the pipe has data, the child ends, or `deadline` passes.
    void waitForEvent(const UniqueFd& pipe, SteadyClock::time_point deadline) const
    {
        auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (remaining.count() <= 0)
            return;
        pollfd fds[2];
        nfds_t count = 0;
        if (pipe)
            fds[count++] = {pipe.get(), POLLIN, 0};
        if (pidFd_)
            fds[count++] = {pidFd_.get(), POLLIN, 0};
        else
            remaining = std::min(remaining, kExitPollInterval);
        ::poll(fds, count, static_cast<int>(remaining.count())); // EINTR: the caller loops
    }

    void killGroup() const { ::kill(-pid_, SIGKILL); }

private:
    pid_t pid_;
    UniqueFd pidFd_;
    std::optional<int> status_;
};

void recordEnd(ProcessResult& result, int status)
{
    if (WIFEXITED(status)) {
        result.end = ProcessResult::End::Exited;
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.end = ProcessResult::End::Signalled;
        result.signal = WTERMSIG(status);
    }
}

} // namespace

std::string ProcessResult::describe() const
{
    switch (end) {
    case End::NotStarted:
        return std::string("cannot start: ") + std::strerror(startError);
    case End::Exited:
        return "exit status " + std::to_string(exitStatus);
    case End::Signalled:
        return "ended by signal " + std::to_string(signal);
    case End::TimedOut:
        return "timed out";
    }
    return "unknown";
}

ProcessResult runProcess(const std::vector<std::string>& arguments, const ProcessOptions& options)
{
    ProcessResult result;
    if (arguments.empty() || arguments.front().empty()) {
        result.startError = EINVAL;
        return result;
    }

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        result.startError = errno;
        return result;
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);

    SpawnFileActions actions;
    SpawnAttributes attributes;
    if (int rc = configureFileActions(actions, writeEnd.get(), options.workingDirectory)) {
        result.startError = rc;
        return result;
    }
    if (int rc = configureAttributes(attributes)) {
        result.startError = rc;
        return result;
    }

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    std::shared_lock environment(environmentLock());
    int rc = posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
    environment.unlock();
    writeEnd.reset(); // only the child writes now, so end of file comes when it (and its children) close theirs
    if (rc != 0) {
        result.startError = rc;
        return result;
    }

    Child child(pid);
    const auto deadline = SteadyClock::now() + options.timeout;
    while (true) {
        drainPipe(readEnd, result, options.outputLimit);
        if (std::optional<int> status = child.reap()) {
            // Everything the program wrote before it ended is in the pipe now. A process it left behind may
            // still hold the pipe open: take what is there and stop.
            drainPipe(readEnd, result, options.outputLimit);
            recordEnd(result, *status);
            return result;
        }
        if (SteadyClock::now() >= deadline)
            break;
        child.waitForEvent(readEnd, deadline);
    }

    child.killGroup();
    const auto reapDeadline = SteadyClock::now() + kReapAfterKillBound;
    while (!child.reap() && SteadyClock::now() < reapDeadline)
        child.waitForEvent(UniqueFd(), reapDeadline);
    result.end = ProcessResult::End::TimedOut;
    return result;
}

} // namespace platform
