// yorvi-sync-helper: the helper service of the application. It listens on the service name, gives each
// application connection its own badge helper, and forwards badges to the file-manager module. It ends
// a while after its application left, or at once on SIGTERM or SIGINT.
#include "app/finder/channel/FinderChannelNames.h"
#include "app/finder/channel/FinderConnector.h"
#include "app/finder/channel/YVFinderText.h"
#include "platform/channel/ChannelLog.h"
#include "platform/channel/PortListener.h"
#include "platform/dispatch/SharedWorkEnd.h"
#include "xpc-service/ServiceDelegate.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace {

constexpr double kDefaultIdleExitSeconds = 30;
constexpr auto kMainLoopTick = std::chrono::milliseconds(50);

volatile std::sig_atomic_t gStopRequested = 0;

void requestStop(int)
{
    gStopRequested = 1;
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
    options.disconnected = [&delegate](std::uint64_t connection) { delegate.connectionClosed(connection); };
    auto listener = platform::PortListener::listen(
        finder_channel::kHelperServiceName,
        [&delegate](const std::optional<std::string>& payload, std::int32_t id) {
            delegate.handleFrame(platform::PortListener::handlingConnection(), payload, id);
            return std::string();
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
    while (!gStopRequested) {
        if (delegate.connectionCount() == 0 &&
            std::chrono::steady_clock::now() - delegate.lastConnectionEnd() >= idleExit)
            break;
        delegate.releaseFinishedHelpers();
        std::this_thread::sleep_for(kMainLoopTick);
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
