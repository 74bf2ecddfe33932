/*
 * Delivers named notifications to registered observers, either directly on the posting thread or
 * through the observer's dispatch queue. The registrations sit in a map by rising id, so a post
 * goes through them in the order they were added. post() copies the matches under the mutex and
 * calls them after releasing it. The token's deleter and the queued blocks hold the shared state
 * weakly, so they do nothing once it is gone.
 */
#include "platform/core/NotificationCenter.h"

#include "platform/core/NoDestructor.h"

#include "platform/core/MainQueue.h"
#include "platform/dispatch/DispatchQueue.h"

#include <mutex>
#include <vector>

namespace platform {

namespace {

struct Registration
{
    uint64_t id = 0;
    std::string name;
    NotificationCenter::Observer observer;
    std::shared_ptr<DispatchQueue> queue;
};

} // namespace

struct NotificationCenter::Impl
{
    std::mutex mutex;
    uint64_t nextId = 1;
    std::map<uint64_t, std::shared_ptr<Registration>> registrations;
};

NotificationCenter::NotificationCenter() : impl_(std::make_shared<Impl>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NoDestructor<NotificationCenter> center;
    return *center;
}

NotificationToken NotificationCenter::addObserver(const std::string& name, Observer observer,
                                                  std::shared_ptr<DispatchQueue> queue)
{
    auto registration = std::make_shared<Registration>();
    registration->name = name;
    registration->observer = std::move(observer);
    registration->queue = std::move(queue);
    {
        std::lock_guard lock(impl_->mutex);
        // Ids only rise, so a later check by id cannot mistake a newer registration for a removed
        // one.
        registration->id = impl_->nextId++;
        impl_->registrations[registration->id] = registration;
    }
    // The token's deleter unregisters; it holds the centre weakly so either may go first.
    std::weak_ptr<Impl> weakImpl = impl_;
    const uint64_t id = registration->id;
    // A shared_ptr runs its deleter for a null pointer too, so the handle needs no object to
    // remove the registration.
    std::shared_ptr<void> handle(nullptr, [weakImpl, id](void*) {
        if (auto impl = weakImpl.lock()) {
            std::lock_guard lock(impl->mutex);
            impl->registrations.erase(id);
        }
    });
    return NotificationToken(std::move(handle));
}

void NotificationCenter::post(const std::string& name, UserInfo userInfo)
{
    std::vector<std::shared_ptr<Registration>> matching;
    {
        std::lock_guard lock(impl_->mutex);
        for (const auto& [id, registration] : impl_->registrations)
            if (registration->name.empty() || registration->name == name)
                matching.push_back(registration);
    }
    // Observers run without the lock held, so they may post or (un)register themselves.
    auto notification = std::make_shared<const Notification>(Notification{name, std::move(userInfo)});
    std::weak_ptr<Impl> weakImpl = impl_;
    for (const auto& registration : matching) {
        if (!registration->queue) {
            registration->observer(*notification);
            continue;
        }
        // The block shares ownership of the registration and the notification, since it may run
        // after post() has returned and the token has been dropped.
        registration->queue->async([weakImpl, registration, notification] {
            auto impl = weakImpl.lock();
            if (!impl)
                return;
            {
                std::lock_guard lock(impl->mutex);
                if (!impl->registrations.count(registration->id))
                    return; // removed after the post
            }
            registration->observer(*notification);
        });
    }
}

void NotificationCenter::postOnMain(const std::string& name, UserInfo userInfo)
{
    // Mutable so that the map is moved, not copied, into post() when the block runs.
    MainQueue::shared().post([this, name, userInfo = std::move(userInfo)]() mutable { post(name, std::move(userInfo)); });
}

} // namespace platform
