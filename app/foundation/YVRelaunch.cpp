#include "app/foundation/YVRelaunch.h"

#include "app/logging/YVLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr const char* kExecutableLink = "/proc/self/exe";
// The kernel marks the link of an executable whose file was removed or replaced.
constexpr std::string_view kRelaunchDeletedSuffix = " (deleted)";
// The child looks for the end of its parent every 250 ms, for at most two minutes; an old process
// that is still running then is not joined by a second one.
constexpr long kWaitStepNanoseconds = 250'000'000;
constexpr int kMaxWaitSteps = 480;

} // namespace

std::string YVRelaunch::currentExecutablePath()
{
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink(kExecutableLink, buffer.data(), buffer.size() - 1);
    if (length <= 0) {
        YVLogError(YVLogCategoryLogin, "cannot read {}: {}", kExecutableLink, std::strerror(errno));
        return "";
    }
    std::string path(buffer.data(), static_cast<size_t>(length));
    if (path.ends_with(kRelaunchDeletedSuffix))
        path.resize(path.size() - kRelaunchDeletedSuffix.size());
    return path;
}

void YVRelaunch::relaunch(const std::string& executable)
{
    if (executable.empty() || ::access(executable.c_str(), X_OK) != 0) {
        YVLogError(YVLogCategoryLogin, "cannot relaunch, no executable at '{}'", executable);
        return;
    }
    // Everything the child needs is prepared before the fork: after it, the child of a process with
    // many threads may only call async-signal-safe functions (no allocation, no locks, no logging).
    std::string program = executable;
    char* const arguments[] = {program.data(), nullptr};
    const pid_t oldPid = ::getpid();
    YVLogInfo(YVLogCategoryLogin, "relaunching {}", executable);

    const pid_t child = ::fork();
    if (child < 0) {
        YVLogError(YVLogCategoryLogin, "cannot relaunch, fork failed: {}", std::strerror(errno));
        return;
    }
    if (child == 0) {
        const timespec step{0, kWaitStepNanoseconds};
        int steps = 0;
        while (::getppid() == oldPid && steps++ < kMaxWaitSteps)
            ::nanosleep(&step, nullptr);
        if (::getppid() == oldPid)
            ::_exit(1);
        ::execv(program.c_str(), arguments);
        ::_exit(127);
    }
    std::exit(0);
}
