#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace platform {

class DispatchQueue;

using UserInfo = std::map<std::string, std::any>;

struct Notification
{
    std::string name;
    UserInfo userInfo;
};

// Keeps an observer registered while it lives; destroying or resetting it removes the observer.
class NotificationToken
{
public:
    NotificationToken() = default;
    NotificationToken(NotificationToken&&) noexcept = default;
    NotificationToken& operator=(NotificationToken&&) noexcept = default;
    ~NotificationToken() = default;

    explicit operator bool() const { return static_cast<bool>(registration_); }
    void reset() { registration_.reset(); }

private:
    friend class NotificationCenter;
    explicit NotificationToken(std::shared_ptr<void> registration) : registration_(std::move(registration)) {}
    std::shared_ptr<void> registration_;
};

// In-process notifications: a name plus a user-info map. Observers run on the posting thread, or on
// the queue they registered with.
class NotificationCenter
{
public:
    using Observer = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // An empty name observes every notification. With a queue the observer runs there, asynchronously.
    [[nodiscard]] NotificationToken addObserver(const std::string& name, Observer observer,
                                                std::shared_ptr<DispatchQueue> queue = nullptr);

    // Delivers to every observer of the name before returning (queued observers are only queued).
    void post(const std::string& name, UserInfo userInfo = {});
    // Posts through the main queue and returns at once.
    void postOnMain(const std::string& name, UserInfo userInfo = {});

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace platform
