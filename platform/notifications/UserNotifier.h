#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Desktop notifications through the freedesktop notification service on the session bus.
//
// Any thread: the calls share one bus connection, made on first use and taken in turn. Each call is bounded
// by the call time-out; without a bus or a service a call fails at once, and the warning sink hears one
// line until a call succeeds again.
class UserNotifier
{
public:
    using Warning = std::function<void(const std::string& line)>;
    // The server's signals, on the bus's own thread: an action of a notification was invoked (its key), or a
    // notification was closed (the reason as the server gives it).
    using ActionInvoked = std::function<void(std::uint32_t id, const std::string& actionKey)>;
    using NotificationClosed = std::function<void(std::uint32_t id, std::uint32_t reason)>;

    struct Settings
    {
        std::string appName;
        // Empty: the session bus of the environment.
        std::string busAddress;
        std::chrono::milliseconds callTimeout{2000};
        Warning warning;
    };

    explicit UserNotifier(Settings settings);
    ~UserNotifier();
    UserNotifier(const UserNotifier&) = delete;
    UserNotifier& operator=(const UserNotifier&) = delete;

    // Shows a notification: one that must stay until the user closes it (`persistent`) has the expiry 0,
    // any other the server's default. Its id, or none when nothing was shown.
    // `actions` are pairs of key and title, as the server takes them ("default" and "" for a click on the
    // notification itself).
    std::optional<std::uint32_t> notify(const std::string& summary, const std::string& body, bool persistent,
                                        const std::vector<std::string>& actions = {});
    // Listens to the server's signals from the next connection on; call before the first notice.
    void listen(ActionInvoked actionInvoked, NotificationClosed notificationClosed);
    // What the server offers ("actions", "body-markup", ...); empty when it cannot be asked.
    std::vector<std::string> capabilities();
    // Removes a shown notification; NO when it could not, as for one that is gone already (no warning).
    bool close(std::uint32_t id);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
