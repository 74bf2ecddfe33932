#include "platform/process/DetachedProcess.h"

#include "platform/process/EnvironmentLock.h"
#include "platform/process/SpawnSignalState.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

extern char** environ;

namespace platform {

namespace {

// posix_spawn with /dev/null for the standard files and no other descriptor of ours; the caller reaps it. A bare
// name is looked up in PATH only when `searchPath` says so.
DetachedStart spawnDetached(const std::vector<std::string>& arguments, bool searchPath)
{
    if (arguments.empty())
        return {-1, EINVAL};
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    for (int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        ::posix_spawn_file_actions_addopen(&actions, descriptor, "/dev/null",
                                           descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    DetachedStart start;
    // The caller may block its stop signals for a signal thread: a helper inheriting that never ends on SIGTERM.
    start.error = setShellSignalState(attributes);
    if (start.error == 0) {
        const std::shared_lock environment(environmentLock());
        const auto spawn = searchPath ? ::posix_spawnp : ::posix_spawn;
        start.error = spawn(&start.pid, argv.front(), &actions, &attributes, argv.data(), environ);
    }
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (start.error != 0)
        start.pid = -1;
    return start;
}

// Reaps the child on a thread of its own, which outlives the caller when the child does: its wait status, when
// it has ended, in the answer.
std::future<int> reapWhenItEnds(pid_t pid)
{
    auto ended = std::make_shared<std::promise<int>>();
    std::future<int> status = ended->get_future();
    std::thread([pid, ended] {
        int raw = 0;
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
        ended->set_value(raw);
    }).detach();
    return status;
}

} // namespace

DetachedStart startDetached(const std::vector<std::string>& arguments)
{
    const DetachedStart start = spawnDetached(arguments, false);
    if (start.started())
        reapWhenItEnds(start.pid);
    return start;
}

DetachedRun runDetachedFor(const std::vector<std::string>& arguments, std::chrono::milliseconds bound)
{
    DetachedRun run;
    run.start = spawnDetached(arguments, true);
    if (!run.start.started())
        return run;
    std::future<int> status = reapWhenItEnds(run.start.pid);
    if (status.wait_for(bound) == std::future_status::ready)
        run.status = status.get();
    return run;
}

std::string besideExecutable(const std::string& program)
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? program : (self.parent_path() / program).string();
}

} // namespace platform
