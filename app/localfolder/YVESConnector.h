#pragma once

#include "platform/channel/ChannelTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
class PortSender;
}

// The application's end of the link to the guard daemon: one connection over the local channel to the
// guard's root-owned socket, the sync-root message (100), the two questions and the guard's call-back
// once its client runs, which starts sync when the engine is stopped and the user logged in.
//
// Threads: callers come from the main thread, the engine's queue and the checks' tasks; the connection
// field sits behind `mutex_`, which is never held while a message is sent or a wait runs. Every wait is
// bounded (0.5 s for the checks). A connection the guard ends is made again once, at once; when the guard
// is not there the next connect() makes it.
class YVESConnector
{
public:
    // What the call-back needs of the floors above: the engine's state, the login state and the start.
    struct LaunchServices
    {
        std::function<bool()> isSyncEngineStoped;
        std::function<int()> loginStatus;
        std::function<void()> startSync;
    };

    YVESConnector();
    // For tests: another socket and the check of the listener (by default root's guard).
    YVESConnector(std::string socketPath, platform::PeerCheck listenerCheck);
    virtual ~YVESConnector();
    YVESConnector(const YVESConnector&) = delete;
    YVESConnector& operator=(const YVESConnector&) = delete;

    // Opens the connection when none is open; nothing when the guard does not answer.
    virtual void connect();
    // Sends the text with the id without reply; dropped without a log when there is no connection.
    virtual void sendMessageToSE(const std::string& text, int msgId);

    // The link is usable (a connection is open); the handler runs once, on a task of its own.
    void isSocketAvailableWithCompletionHandler(std::function<void(bool)> handler);
    // The same check, waiting at most 0.5 s; the result is dropped.
    void isSocketAvailableSync();
    // The check, and a fresh connection when it fails; the caller waits at most 0.5 s.
    void connectSystemExtensionIfNeeded();
    // Asks the guard whether it runs its fanotify group; false without a connection or an answer.
    void isAllowedFullDiskPermissionWithCompletionHandler(std::function<void(bool)> handler);
    // The running guard's version; none without a connection or an answer within 1 s.
    std::optional<std::string> guardVersion();
    // The guard's call-back: starts sync on the main queue when the engine is stopped and logged in.
    void endpointSecurityDidLaunchWithCompletionHandler(std::function<void()> reply);

    bool hasConnection() const;

    static YVESConnector& shareInstance();
    // Installs a connector; nullptr restores the program's own. The caller keeps it alive.
    static void setShared(YVESConnector* connector);
    // Installed by the program at start; without it the call-back starts nothing.
    static void setLaunchServices(LaunchServices services);

private:
    struct Link;

    static bool checkAvailable(Link& link);
    static void connectLink(const std::shared_ptr<Link>& link);
    // Both run with the link's lock held (`held`), so a reconnect and a caller's connect() never both open one.
    static void connectLocked(const std::shared_ptr<Link>& link, const std::unique_lock<std::mutex>& held);
    static void reconnectLocked(const std::shared_ptr<Link>& link, const std::unique_lock<std::mutex>& held);
    static void invalidated(const std::shared_ptr<Link>& link, std::uint64_t generation);

    std::shared_ptr<Link> link_;
};
