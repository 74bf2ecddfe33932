// yorvi-sync-helper: the helper service of the application. It listens on the service name, gives each
// application connection its own badge helper, and forwards badges to the file-manager module. It ends
// a while after its application left, or at once on SIGTERM or SIGINT.
#include "app/finder/channel/FinderChannelNames.h"
#include "app/finder/channel/FinderConnector.h"
#include "app/finder/channel/YVFinderText.h"
#include "platform/channel/ChannelLog.h"
#include "platform/channel/PortListener.h"
#include "platform/dispatch/SharedWorkEnd.h"
#include "platform/files/UniqueFd.h"
#include "xpc-service/ServiceDelegate.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr double kDefaultIdleExitSeconds = 30;
// How often the helpers of closed connections are looked at while their last work goes out.
constexpr auto kClosingTick = std::chrono::milliseconds(50);

volatile std::sig_atomic_t gStopRequested = 0;
// Wakes the main loop: written by the stop signals' handler and when a connection closes.
int gWakeFd = -1;

void wakeMainLoop()
{
    const std::uint64_t one = 1;
    // Async-signal-safe; a full counter already wakes the loop.
    [[maybe_unused]] const ssize_t written = ::write(gWakeFd, &one, sizeof one);
}

void requestStop(int)
{
    const int savedErrno = errno;
    gStopRequested = 1;
    wakeMainLoop();
    errno = savedErrno;
}

// Sleeps until the main loop is woken or `bound` passed (none: until woken).
void waitForWake(std::optional<std::chrono::steady_clock::duration> bound)
{
    int timeout = -1;
    if (bound)
        timeout =
            static_cast<int>(std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(*bound).count()));
    pollfd wake{gWakeFd, POLLIN, 0};
    if (::poll(&wake, 1, timeout) > 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(gWakeFd, &count, sizeof count);
    }
}

void installSignalHandlers()
{
    struct sigaction action
    {
    };
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

void logToStandardError(platform::ChannelLog::Level level, std::string_view line)
{
    const char* tag = level == platform::ChannelLog::Level::Error     ? "error"
                      : level == platform::ChannelLog::Level::Warning ? "warning"
                                                                      : "info";
    std::fprintf(stderr, "yorvi-sync-helper %s: %.*s\n", tag, static_cast<int>(line.size()), line.data());
}

int usage()
{
    std::fprintf(stderr, "usage: yorvi-sync-helper [--idle-exit SECONDS]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    double idleExitSeconds = kDefaultIdleExitSeconds;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--idle-exit") == 0 && i + 1 < argc) {
            char* end = nullptr;
            idleExitSeconds = std::strtod(argv[++i], &end);
            if (!end || *end != '\0' || idleExitSeconds < 0)
                return usage();
        } else {
            return usage();
        }
    }
    const platform::UniqueFd wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd) {
        logToStandardError(platform::ChannelLog::Level::Error, std::string("no wake event: ") + std::strerror(errno));
        return 1;
    }
    gWakeFd = wakeFd.get();
    installSignalHandlers();
    platform::ChannelLog::setHook(logToStandardError);
    // The titles of the menu items the helpers add.
    platform::LocalizedStrings::install(YVFinderText::table());
    FinderConnector::setSharedRole(FinderConnector::Role::Service);

    ServiceDelegate delegate;
    platform::ListenerOptions options;
    options.connected = [&delegate](std::uint64_t connection, const platform::PeerCredentials& peer) {
        delegate.shouldAcceptNewConnection(connection, peer);
    };
    options.disconnected = [&delegate](std::uint64_t connection) {
        delegate.connectionClosed(connection);
        wakeMainLoop();
    };
    auto listener = platform::PortListener::listen(
        finder_channel::kHelperServiceName,
        [&delegate](const std::optional<std::string>& payload, std::int32_t id) {
            return delegate.handleFrame(platform::PortListener::handlingConnection(), payload, id);
        },
        std::move(options));
    if (!listener) {
        if (listener.error().status == platform::ChannelStatus::Held) {
            logToStandardError(platform::ChannelLog::Level::Info, "the helper service already runs");
            return 0;
        }
        logToStandardError(platform::ChannelLog::Level::Error, listener.error().message);
        return 1;
    }

    // The service lives as long as its application: it ends once no application was connected for the
    // idle time.
    const auto idleExit =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(idleExitSeconds));
    // The loop sleeps until something it decides on can change: a stop signal or a closed connection wakes it,
    // closing helpers are looked at every tick, and with nobody connected it wakes when the idle time is up.
    while (!gStopRequested) {
        const auto idleFor = std::chrono::steady_clock::now() - delegate.lastConnectionEnd();
        const bool nobody = delegate.connectionCount() == 0;
        if (nobody && idleFor >= idleExit)
            break;
        std::optional<std::chrono::steady_clock::duration> bound;
        if (nobody)
            bound = idleExit - idleFor;
        if (delegate.releaseFinishedHelpers())
            bound = bound ? std::min<std::chrono::steady_clock::duration>(*bound, kClosingTick) : kClosingTick;
        waitForWake(bound);
    }
    // Leaving idle, the helpers' queued badges still go out (each send is bounded); a signal ends at once.
    const bool drain = !gStopRequested;
    listener.value()->invalidate();
    delegate.releaseHelpers(drain);
    if (drain)
        FinderConnector::sharedInstance().waitUntilSent(std::chrono::seconds(5));
    FinderConnector::sharedInstance().unRegisterPort();
    return 0;
}
