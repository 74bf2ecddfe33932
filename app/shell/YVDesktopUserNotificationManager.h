#pragma once

#include "app/engine/YVUserNotificationManager.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class DispatchQueue;
class UserNotifier;
} // namespace platform

// The program's user-notification gateway: notices go to the desktop's notification service. Delivering
// never waits on the bus: the notices are sent in turn on the gateway's own queue, and one that
// auto-disappears is closed again 6 s after it was sent. Without a bus or a service nothing is shown and
// one warning is logged.
//
// Any thread.
class YVDesktopUserNotificationManager final : public YVUserNotificationManager
{
public:
    static constexpr std::chrono::seconds kAutoDisappearDelay{6};

    // Settings of the notifier; the application name is the product's.
    struct Settings
    {
        // Empty: the session bus of the environment.
        std::string busAddress;
        std::chrono::milliseconds callTimeout{2000};
    };

    explicit YVDesktopUserNotificationManager(Settings settings);
    ~YVDesktopUserNotificationManager() override;

    void deliverMessageWithTitle(const std::optional<std::string>& title, const std::string& infoText,
                                 bool autoDisappear) override;

    // Returns once every notice delivered so far was sent; NO when that did not happen within `bound`.
    bool flush(std::chrono::nanoseconds bound) const;

private:
    std::shared_ptr<platform::UserNotifier> notifier_;
    std::shared_ptr<platform::DispatchQueue> queue_;
};
