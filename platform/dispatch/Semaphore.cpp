#include "platform/dispatch/Semaphore.h"

namespace platform {

void Semaphore::signal()
{
    // Notified under the lock: a waiter that sees the new count may return and destroy the semaphore,
    // which it can only do once this call no longer touches it.
    std::lock_guard lock(mutex_);
    ++count_;
    available_.notify_one();
}

bool Semaphore::wait(std::chrono::nanoseconds timeout)
{
    std::unique_lock lock(mutex_);
    if (!available_.wait_for(lock, timeout, [this] { return count_ > 0; }))
        return false;
    --count_;
    return true;
}

} // namespace platform
