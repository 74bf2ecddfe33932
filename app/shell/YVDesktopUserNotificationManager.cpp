/*
 * Sends each notice from a queue of its own, so the caller returns before the desktop's service is
 * reached. The notifier and the queue are shared with the queued blocks, which can therefore
 * finish after the gateway is destroyed.
 */
#include "app/shell/YVDesktopUserNotificationManager.h"

#include "app/foundation/YVDevice.h"
#include "app/logging/YVLog.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/notifications/UserNotifier.h"

YVDesktopUserNotificationManager::YVDesktopUserNotificationManager(Settings settings)
    : queue_(platform::DispatchQueue::create("com.yorvi.usernotifications"))
{
    notifier_ = std::make_shared<platform::UserNotifier>(platform::UserNotifier::Settings{
        YVDevice::sharedDevice().productName(), std::move(settings.busAddress), settings.callTimeout,
        [](const std::string& line) { YVLogWarn(YVLogCategoryNotice, "{}", line); }});
}

YVDesktopUserNotificationManager::~YVDesktopUserNotificationManager() = default;

void YVDesktopUserNotificationManager::deliverMessageWithTitle(const std::optional<std::string>& title,
                                                               const std::string& infoText, bool autoDisappear)
{
    // Only a missing title falls back to the product name; an empty one is passed on.
    const std::string summary = title.value_or(YVDevice::sharedDevice().productName());
    // Blocks hold the notifier and the queue, never the gateway, so a late close outlives nothing.
    queue_->async([notifier = notifier_, queue = queue_, summary, infoText, autoDisappear] {
        const auto id = notifier->notify(summary, infoText, !autoDisappear);
        // Without an id there is no notice to close.
        if (id && autoDisappear)
            queue->after(kAutoDisappearDelay, [notifier, id] { notifier->close(*id); });
    });
}

bool YVDesktopUserNotificationManager::flush(std::chrono::nanoseconds bound) const
{
    // The empty block runs after the notices queued before it; delayed closes are not waited for.
    return queue_->sync([] {}, bound);
}
