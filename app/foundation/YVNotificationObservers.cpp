/*
 * Holds one token per registration in a multimap, so a name can have several, and ends
 * registrations by destroying their tokens. The mutex guards the map only; registering with the
 * centre and ending tokens in the remove methods happen without it.
 */
#include "app/foundation/YVNotificationObservers.h"

#include <utility>

YVNotificationObservers::YVNotificationObservers(platform::NotificationCenter& center) : center_(center) {}

// Members go in reverse order of declaration, so the tokens end while the mutex still exists.
YVNotificationObservers::~YVNotificationObservers() = default;

void YVNotificationObservers::observerNotificationName(const std::string& name,
                                                       platform::NotificationCenter::Observer handler)
{
    observerNotificationName(name, nullptr, std::move(handler));
}

void YVNotificationObservers::observerNotificationName(const std::string& name,
                                                       std::shared_ptr<platform::DispatchQueue> queue,
                                                       platform::NotificationCenter::Observer block)
{
    // Registered before the lock is taken, so the handler may already run before its token is in
    // the map.
    platform::NotificationToken token = center_.addObserver(name, std::move(block), std::move(queue));
    std::lock_guard lock(mutex_);
    tokens_.emplace(name, std::move(token));
}

void YVNotificationObservers::removeNotificationWithName(const std::string& name)
{
    // The tokens end outside the lock: a handler running now may register again.
    std::multimap<std::string, platform::NotificationToken> removed;
    {
        std::lock_guard lock(mutex_);
        auto [first, last] = tokens_.equal_range(name);
        while (first != last) {
            // The iterator moves on before its node leaves the map; extracting invalidates no
            // iterator to the other nodes, so the range stays usable.
            auto node = tokens_.extract(first++);
            removed.insert(std::move(node));
        }
    }
}

void YVNotificationObservers::removeNotifications()
{
    std::multimap<std::string, platform::NotificationToken> removed;
    {
        std::lock_guard lock(mutex_);
        // The swap empties the map in one step; the tokens then end with the local map, after the
        // lock is released.
        removed.swap(tokens_);
    }
}
