#pragma once

#include "platform/channel/ChannelTypes.h"

#include <chrono>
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
// guard's root-owned socket, the sync-root message (100), the two questions, the guard's call-back once its
// client runs (which starts sync when the engine is stopped and the user logged in), and the opens the guard
// holds while this application brings a placeholder down for another program.
//
// Once asked to connect, the link keeps itself up: a guard that is not there, or ended the connection, is
// tried again every 2 s (every 30 s after it refused this program), and the last sync-root message goes to
// each new connection, so a restarted guard guards the sync root again within seconds. What the link knows
// of the guard is its `GuardState`, told on the main queue as `kGuardStateChangedNotification`.
//
// Threads: callers come from the main thread, the engine's queue and the checks' tasks; the connection
// field sits behind `mutex_`, which is never held while a message is sent or a wait runs. Every wait is
// bounded (0.5 s for the checks). The guard's messages arrive on the connection's thread and are handed to a
// global queue.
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
    // What the guard's held opens need of the floors above.
    struct OpenServices
    {
        // Another program opened the placeholder at `path` (as the guard names it): bring it down and answer
        // with fetchFinished() with that same path.
        std::function<void(const std::string& path, const std::string& program)> fetchForOpen;
        // The guard refused an open of a placeholder of this user after holding it ("timeout", "still-online" or
        // "refused").
        std::function<void(const std::string& path, const std::string& program, const std::string& code)> openRefused;
    };

    // Whether placeholders are guarded, as this application can tell.
    enum class GuardState {
        guarded,      // connected to the guard
        notInstalled, // the guard is not installed on this machine
        notRunning,   // installed, but nothing answers on its socket
        refused,      // the guard ended this program's connection at once: it does not take it for the application
    };
    static constexpr const char* kGuardStateChangedNotification = "YVGuardStateChangedNotification";
    static constexpr auto kRetryEvery = std::chrono::seconds(2);
    static constexpr auto kRetryAfterRefusal = std::chrono::seconds(30);

    YVESConnector();
    // For tests: another socket and the check of the listener (by default root's guard).
    YVESConnector(std::string socketPath, platform::PeerCheck listenerCheck);
    virtual ~YVESConnector();
    YVESConnector(const YVESConnector&) = delete;
    YVESConnector& operator=(const YVESConnector&) = delete;

    // Opens the connection when none is open, and keeps it up from now on.
    virtual void connect();
    // Sends the text with the id without reply; dropped without a log when there is no connection. A sync-root
    // message in its full form is kept for the next connection, its stop form ends that.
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
    // The answer to the guard's fetch request for `path` (as the guard named it).
    void fetchFinished(const std::string& path, bool local, const std::string& reason = {});

    bool hasConnection() const;
    GuardState guardState() const;

    static YVESConnector& shareInstance();
    // Installs a connector; nullptr restores the program's own. The caller keeps it alive.
    static void setShared(YVESConnector* connector);
    // Installed by the program at start; without it the call-back starts nothing.
    static void setLaunchServices(LaunchServices services);
    // Installed by the program at start; without it the guard's fetch requests are answered "not local".
    static void setOpenServices(OpenServices services);
    // Whether the guard is installed; by default, whether its setup helper is.
    static void setInstalledCheck(std::function<bool()> installed);

private:
    struct Link;

    static bool checkAvailable(Link& link);
    static void connectLink(const std::shared_ptr<Link>& link);
    // Both run with the link's lock held (`held`), so a reconnect and a caller's connect() never both open one.
    static bool connectLocked(const std::shared_ptr<Link>& link, const std::unique_lock<std::mutex>& held);
    static void reconnectLocked(const std::shared_ptr<Link>& link, const std::unique_lock<std::mutex>& held);
    static void invalidated(const std::shared_ptr<Link>& link, std::uint64_t generation);
    // Tries again after the delay unless a try is already due; with the lock held.
    static void scheduleRetryLocked(const std::shared_ptr<Link>& link, std::chrono::milliseconds delay);
    static void setStateLocked(Link& link, GuardState state);
    static void resendSyncInfo(Link& link);
    static void resendSyncInfoLater(const std::weak_ptr<Link>& link);
    static void received(const std::weak_ptr<Link>& link, const std::optional<std::string>& text, std::int32_t msgId);

    std::shared_ptr<Link> link_;
};
