/*
 * Plays the server side of desktop notifications and keeps what a client sent, so that a test can
 * compare it afterwards. The constructor takes the bus name, publishes the object and then starts
 * an event loop on a thread of its own. From then on the handlers fill the records on that thread
 * while the test reads them through getters that return copies; one mutex guards what both sides
 * touch. A notification's number is its place in the list of calls, which ties closing and timing
 * back to the call.
 */
#pragma once

// A stand-in for the desktop's notification service: owns org.freedesktop.Notifications on a (private)
// bus, records every Notify and CloseNotification, and numbers the notifications from 1 as a server does.
// Keep the bus alive longer than the stand-in. Link SDBusCpp::sdbus-c++.

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace yvtest {

inline constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";

// One Notify call as the service received it.
struct NotifyCall
{
    std::string appName;
    std::uint32_t replacesId = 0;
    std::string icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::vector<std::string> hintNames;
    std::int32_t expiry = 0;

    // Compares member by member, so the order of the actions and of the hint names counts too.
    bool operator==(const NotifyCall&) const = default;
};

// Lets a failed comparison print readable text. Actions and hints appear as counts, so two calls
// that differ only in their wording print alike.
inline std::ostream& operator<<(std::ostream& out, const NotifyCall& call)
{
    return out << "{" << call.appName << ", " << call.replacesId << ", '" << call.icon << "', " << call.summary << ", "
               << call.body << ", " << call.actions.size() << " actions, " << call.hintNames.size() << " hints, "
               << call.expiry << "}";
}

class StandInNotificationService
{
public:
    // `capabilities`: what GetCapabilities answers.
    explicit StandInNotificationService(const std::string& address,
                                        std::vector<std::string> capabilities = {"body", "persistence"})
        : connection_(sdbus::createSessionBusConnectionWithAddress(address)), capabilities_(std::move(capabilities))
    {
        connection_->requestName(kNotificationsInterface);
        object_ = sdbus::createObject(*connection_, "/org/freedesktop/Notifications");
        object_->registerMethod("Notify")
            .onInterface(kNotificationsInterface)
            .implementedAs([this](const std::string& appName, std::uint32_t replacesId, const std::string& icon,
                                  const std::string& summary, const std::string& body,
                                  const std::vector<std::string>& actions,
                                  const std::map<std::string, sdbus::Variant>& hints, std::int32_t expiry) {
                // The hint names start empty and are filled from the map below, so they arrive
                // sorted by name; the hint values are not kept.
                NotifyCall call{appName, replacesId, icon, summary, body, actions, {}, expiry};
                for (const auto& [name, value] : hints)
                    call.hintNames.push_back(name);
                // The call and its time go in under one lock, so both lists keep the same length
                // and index n - 1 in either belongs to notification n.
                const std::lock_guard lock(mutex_);
                notified_.push_back(std::move(call));
                notifiedAt_.push_back(std::chrono::steady_clock::now());
                // The size after the push is the new number: the third call gets 3. A replacesId
                // is recorded but does not change the answer.
                return static_cast<std::uint32_t>(notified_.size());
            });
        object_->registerMethod("GetCapabilities").onInterface(kNotificationsInterface).implementedAs([this] {
            return capabilities_;
        });
        // As a server does, an error for a notification that is not shown (any more).
        object_->registerMethod("CloseNotification")
            .onInterface(kNotificationsInterface)
            .implementedAs([this](std::uint32_t id) {
                const std::lock_guard lock(mutex_);
                // The error goes back to the caller as a D-Bus error reply and nothing is
                // recorded. After two Notify calls, closing 2 succeeds once; closing 2 again, 3 or
                // 0 fails.
                if (id == 0 || id > notified_.size() || std::count(closed_.begin(), closed_.end(), id) > 0)
                    throw sdbus::Error("org.freedesktop.DBus.Error.Failed", "no such notification");
                closed_.push_back(id);
                closedAt_[id] = std::chrono::steady_clock::now();
            });
        object_->registerSignal("ActionInvoked")
            .onInterface(kNotificationsInterface)
            .withParameters<std::uint32_t, std::string>();
        object_->registerSignal("NotificationClosed")
            .onInterface(kNotificationsInterface)
            .withParameters<std::uint32_t, std::uint32_t>();
        object_->finishRegistration();
        // Started last, so that calls are handled only once the methods and signals are
        // registered.
        connection_->enterEventLoopAsync();
    }
    ~StandInNotificationService()
    {
        // The handlers use the members of this object, so their thread has to end before anything
        // is destroyed. The object goes next, ahead of the connection it was made on.
        connection_->leaveEventLoop();
        object_.reset();
    }

    std::vector<NotifyCall> notified() const
    {
        const std::lock_guard lock(mutex_);
        return notified_;
    }
    // As a server does when the user clicks an action of notification `id`.
    void invokeAction(std::uint32_t id, const std::string& key)
    {
        // Sent from the caller's thread without a look at the records, so a number that was never
        // handed out or is already closed is signalled as well.
        object_->emitSignal("ActionInvoked").onInterface(kNotificationsInterface).withArguments(id, key);
    }
    std::vector<std::uint32_t> closed() const
    {
        const std::lock_guard lock(mutex_);
        return closed_;
    }
    // How long notification `id` was up until its CloseNotification; nothing while it is not closed.
    std::optional<std::chrono::steady_clock::duration> shownFor(std::uint32_t id) const
    {
        const std::lock_guard lock(mutex_);
        const auto closed = closedAt_.find(id);
        // Numbers start at 1 and the list at 0, so 0 must not reach the subtraction below, where
        // it would wrap around. Notification 2, sent at 100 ms and closed at 350 ms, gives 250 ms
        // from index 1.
        if (closed == closedAt_.end() || id == 0 || id > notifiedAt_.size())
            return std::nullopt;
        return closed->second - notifiedAt_[id - 1];
    }

private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::vector<std::string> capabilities_;
    std::unique_ptr<sdbus::IObject> object_;
    // Mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::vector<NotifyCall> notified_;
    // In the order of closing, each number at most once.
    std::vector<std::uint32_t> closed_;
    std::vector<std::chrono::steady_clock::time_point> notifiedAt_;
    std::map<std::uint32_t, std::chrono::steady_clock::time_point> closedAt_;
};

} // namespace yvtest
