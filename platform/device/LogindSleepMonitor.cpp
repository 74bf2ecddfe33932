/*
 * Carries logind's sleep and wake signal from the bus thread to handlers on the main queue,
 * holding a delay lock so that the sleep handlers get time to run. The signal reaches
 * prepareForSleep(), which posts one block for each live observer and, before sleep, a last one
 * that drops the lock, so the order of the posts matters. On wake the lock is taken again. The
 * signal callback and the posted blocks hold weak pointers, so they may outlast the monitor.
 */
#include "platform/device/LogindSleepMonitor.h"

#include "platform/core/MainQueue.h"
#include "platform/core/NoDestructor.h"

#include <sdbus-c++/sdbus-c++.h>

#include <mutex>
#include <optional>
#include <vector>

namespace platform {

namespace {

constexpr const char* kSleepLogindService = "org.freedesktop.login1";
constexpr const char* kLogindObject = "/org/freedesktop/login1";
constexpr const char* kLogindManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kPrepareForSleep = "PrepareForSleep";
constexpr const char* kInhibit = "Inhibit";

} // namespace

struct LogindSleepMonitor::Impl
{
    struct Observer
    {
        Handler willSleep;
        Handler didWake;
    };

    std::unique_ptr<sdbus::IConnection> connection;
    std::unique_ptr<sdbus::IProxy> proxy;
    std::string unavailableReason;
    // Guards observers, which observe() extends on its caller's thread and prepareForSleep()
    // prunes and copies on the bus thread.
    std::mutex mutex;
    std::vector<std::weak_ptr<Observer>> observers;
    // The delay lock: while held, logind waits (within its own bound) before the machine sleeps. Main queue only.
    std::optional<sdbus::UnixFd> inhibitor;

    void takeInhibitor()
    {
        // No proxy means the connection failed; a lock already held is kept, so a repeated call
        // takes no second one.
        if (!proxy || inhibitor)
            return;
        try {
            sdbus::UnixFd fd;
            proxy->callMethod(kInhibit)
                .onInterface(kLogindManagerInterface)
                .withArguments("sleep", "Yorvi Sync", "Ending the session before the machine sleeps", "delay")
                .storeResultsTo(fd);
            inhibitor = std::move(fd);
        } catch (const sdbus::Error&) {
            // Without the lock the machine may sleep before the logout is done; sleep and wake still come.
        }
    }

    // Dropping the descriptor closes it, which is how logind learns that the delay is over.
    void releaseInhibitor() { inhibitor.reset(); }

    // On the bus thread: each observer hears it on the main queue.
    void prepareForSleep(bool sleeping)
    {
        std::vector<std::weak_ptr<Observer>> targets;
        {
            const std::lock_guard lock(mutex);
            std::erase_if(observers, [](const auto& observer) { return observer.expired(); });
            targets = observers;
        }
        std::weak_ptr<Impl> weak = self;
        // Awake again: the next sleep waits for its logout too.
        if (!sleeping)
            MainQueue::shared().post([weak] {
                if (const auto impl = weak.lock())
                    impl->takeInhibitor();
            });
        for (auto& target : targets) {
            MainQueue::shared().post([target, sleeping] {
                // The block locks the observer, not the Impl: one dropped before its turn is
                // skipped, and one still held stays alive for the whole call.
                if (const auto observer = target.lock()) {
                    const Handler& handler = sleeping ? observer->willSleep : observer->didWake;
                    if (handler)
                        handler();
                }
            });
        }
        // The handlers ran before this block: the logout before sleep is done, the machine may sleep.
        if (sleeping)
            MainQueue::shared().post([weak] {
                if (const auto impl = weak.lock())
                    impl->releaseInhibitor();
            });
    }

    // Lets prepareForSleep() hand out weak pointers to its own object; the constructor sets it
    // before the event loop starts.
    std::weak_ptr<Impl> self;
};

LogindSleepMonitor::LogindSleepMonitor() : impl_(std::make_shared<Impl>())
{
    try {
        impl_->connection = sdbus::createSystemBusConnection();
        impl_->proxy = sdbus::createProxy(*impl_->connection, kSleepLogindService, kLogindObject);
        std::weak_ptr<Impl> weak = impl_;
        // The Impl owns the proxy and the proxy owns this callback, so a strong pointer here would
        // form a cycle that keeps the Impl alive.
        impl_->proxy->uponSignal(kPrepareForSleep).onInterface(kLogindManagerInterface).call([weak](bool sleeping) {
            if (const auto impl = weak.lock())
                impl->prepareForSleep(sleeping);
        });
        impl_->proxy->finishRegistration();
        impl_->self = impl_;
        impl_->takeInhibitor();
        impl_->connection->enterEventLoopAsync();
    } catch (const sdbus::Error& error) {
        // With both gone, takeInhibitor() does nothing and the destructor has no loop to stop;
        // observe() still accepts handlers.
        impl_->proxy.reset();
        impl_->connection.reset();
        impl_->unavailableReason = "no system bus (" + error.getMessage() + ")";
    }
}

LogindSleepMonitor::~LogindSleepMonitor()
{
    // The loop stops first, so no signal is being delivered while the proxy is destroyed; the
    // proxy then goes before the connection it was made on.
    if (impl_->connection)
        impl_->connection->leaveEventLoop();
    impl_->proxy.reset();
    impl_->connection.reset();
}

std::shared_ptr<LogindSleepMonitor> LogindSleepMonitor::shared()
{
    static NoDestructor<std::shared_ptr<LogindSleepMonitor>> monitor{std::make_shared<LogindSleepMonitor>()};
    return *monitor;
}

SleepWakeSource::Observation LogindSleepMonitor::observe(Handler willSleep, Handler didWake)
{
    auto observer = std::make_shared<Impl::Observer>(Impl::Observer{std::move(willSleep), std::move(didWake)});
    const std::lock_guard lock(impl_->mutex);
    impl_->observers.push_back(observer);
    return observer;
}

std::string LogindSleepMonitor::unavailableReason() const
{
    return impl_->unavailableReason;
}

} // namespace platform
