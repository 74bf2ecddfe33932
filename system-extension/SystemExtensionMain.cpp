// yorvi-sync-guard: the root daemon that keeps programs other than the application from opening
// placeholders (sparse files whose content is still on the server) in the sync root.

#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "platform/channel/ChannelLog.h"
#include "platform/dispatch/SharedWorkEnd.h"
#include "system-extension/SESystemLog.h"
#include "system-extension/YVSystemExtensionManager.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace {

constexpr const char* kDefaultConfig = "/etc/yorvi-sync/guard.conf";

YVSystemExtensionManager::Options defaultOptions()
{
    YVSystemExtensionManager::Options options;
    options.socketPath = SystemExtensionSupports::GUARD_SOCKET_PATH;
    options.configPath = kDefaultConfig;
    return options;
}

struct Arguments
{
    YVSystemExtensionManager::Options options = defaultOptions();
    std::string logFolder = SESystemLog::kDefaultFolder;
};

// A numeric user id, or a user's name.
bool parseUser(const std::string& value, std::optional<uid_t>& user)
{
    if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos && value.size() < 10) {
        user = static_cast<uid_t>(std::stoul(value));
        return true;
    }
    if (const passwd* entry = ::getpwnam(value.c_str())) {
        user = entry->pw_uid;
        return true;
    }
    return false;
}

// Whole seconds from 1 to 3600.
bool parseSeconds(const std::string& value, std::chrono::milliseconds& bound)
{
    if (value.empty() || value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int seconds = std::stoi(value);
    if (seconds < 1 || seconds > 3600)
        return false;
    bound = std::chrono::seconds(seconds);
    return true;
}

bool parseArguments(int argc, char** argv, Arguments& arguments)
{
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (flag == "--config")
            arguments.options.configPath = value;
        else if (flag == "--socket")
            arguments.options.socketPath = value;
        else if (flag == "--log-dir")
            arguments.logFolder = value;
        else if (flag == "--user" && parseUser(value, arguments.options.user))
            continue;
        else if (flag == "--fetch-wait" && parseSeconds(value, arguments.options.fetchBound))
            continue;
        else
            return false;
    }
    return true;
}

// The socket's folder: made 0755 when missing (outside systemd, which makes it itself). The guard's own umask
// (027, for its logs) would leave it closed to the users whose applications connect, so the mode is set anew.
void makeSocketFolder(const std::string& socketPath)
{
    const std::size_t slash = socketPath.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return;
    const std::string folder = socketPath.substr(0, slash);
    if (::mkdir(folder.c_str(), 0755) == 0)
        ::chmod(folder.c_str(), 0755);
}

// SIGINT and SIGTERM are taken synchronously by the main loop, never in a handler: the teardown
// (removing the marks, closing the group) runs as ordinary code. Between them it feeds the watchdog.
int waitForStop()
{
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    std::uint64_t watchdogMicros = 0;
    const bool watchdog = sd_watchdog_enabled(0, &watchdogMicros) > 0 && watchdogMicros > 0;
    const std::uint64_t tick = watchdog ? watchdogMicros / 2 : 60'000'000;
    for (;;) {
        const timespec timeout{static_cast<time_t>(tick / 1'000'000), static_cast<long>(tick % 1'000'000) * 1000};
        const int signal = ::sigtimedwait(&stops, nullptr, &timeout);
        if (signal > 0)
            return signal;
        if (watchdog)
            sd_notify(0, "WATCHDOG=1");
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    Arguments arguments;
    if (!parseArguments(argc, argv, arguments)) {
        std::fprintf(stderr,
                     "usage: yorvi-sync-guard [--config FILE] [--socket PATH] [--log-dir FOLDER] [--user UID|NAME]"
                     " [--fetch-wait SECONDS]\n");
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "yorvi-sync-guard: must run as root (fanotify permission events need it)\n");
        return 1;
    }
    // Blocked before any thread starts, so every thread leaves them to the main loop.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    ::umask(027);

    SESystemLog::setLogFolder(arguments.logFolder);
    platform::ChannelLog::setHook(
        [](platform::ChannelLog::Level, std::string_view line) { SESystemLog::writeWarning(line); });
    makeSocketFolder(arguments.options.socketPath);
    YVSystemExtensionManager manager;
    std::string error;
    if (!manager.start(arguments.options, error)) {
        std::fprintf(stderr, "yorvi-sync-guard: %s\n", error.c_str());
        SESystemLog::writeError(error);
        return 1;
    }
    sd_notify(0, "READY=1");
    const int signal = waitForStop();
    sd_notify(0, "STOPPING=1");
    SESystemLog::writeContent(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
    manager.stop();
    return 0;
}
