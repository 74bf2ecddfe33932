#pragma once

// The notification registrations of one observing object, by name, so that it can drop those of one name or
// all of them. Every registration ends when this object goes, so no observer outlives its owner. The
// centre's notifications carry no sender, so there is no sender filter. Any thread.

#include "platform/core/NotificationCenter.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

class YVNotificationObservers
{
public:
    explicit YVNotificationObservers(
        platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
    ~YVNotificationObservers();
    YVNotificationObservers(const YVNotificationObservers&) = delete;
    YVNotificationObservers& operator=(const YVNotificationObservers&) = delete;

    // Runs the handler on the posting thread for every notification of the name.
    void observerNotificationName(const std::string& name, platform::NotificationCenter::Observer handler);
    // Runs the block on the queue for every notification of the name.
    void observerNotificationName(const std::string& name, std::shared_ptr<platform::DispatchQueue> queue,
                                  platform::NotificationCenter::Observer block);

    // Ends the registrations of the name.
    void removeNotificationWithName(const std::string& name);
    // Ends every registration.
    void removeNotifications();

private:
    platform::NotificationCenter& center_;
    std::mutex mutex_;
    std::multimap<std::string, platform::NotificationToken> tokens_;
};
