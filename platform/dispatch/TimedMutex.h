#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

// A mutex whose lock can wait with a bound, for std::unique_lock's try_lock_for. libstdc++'s
// std::timed_mutex waits in pthread_mutex_clocklock, which ThreadSanitizer does not see: it then reports
// unlocks of unlocked mutexes and loses the ordering the mutex gives to everything it guards. This one is
// a plain mutex and a condition variable, which every sanitizer understands.
class TimedMutex
{
public:
    void lock()
    {
        std::unique_lock guard(mutex_);
        released_.wait(guard, [this] { return !held_; });
        held_ = true;
    }

    bool try_lock()
    {
        std::lock_guard guard(mutex_);
        if (held_)
            return false;
        held_ = true;
        return true;
    }

    template <class Rep, class Period> bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout)
    {
        std::unique_lock guard(mutex_);
        if (!released_.wait_for(guard, timeout, [this] { return !held_; }))
            return false;
        held_ = true;
        return true;
    }

    void unlock()
    {
        // Notified under the lock, like the semaphore: the mutex may be destroyed once it is free.
        std::lock_guard guard(mutex_);
        held_ = false;
        released_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
};

// The same for a mutex its holder may lock again (std::recursive_timed_mutex has the same blind spot).
class RecursiveTimedMutex
{
public:
    void lock()
    {
        std::unique_lock guard(mutex_);
        if (owner_ == std::this_thread::get_id()) {
            ++depth_;
            return;
        }
        released_.wait(guard, [this] { return depth_ == 0; });
        take();
    }

    bool try_lock() { return try_lock_for(std::chrono::seconds(0)); }

    template <class Rep, class Period> bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout)
    {
        std::unique_lock guard(mutex_);
        if (owner_ == std::this_thread::get_id()) {
            ++depth_;
            return true;
        }
        if (!released_.wait_for(guard, timeout, [this] { return depth_ == 0; }))
            return false;
        take();
        return true;
    }

    void unlock()
    {
        std::lock_guard guard(mutex_);
        if (--depth_ > 0)
            return;
        owner_ = std::thread::id();
        released_.notify_one();
    }

private:
    // Caller holds mutex_ and the mutex is free.
    void take()
    {
        owner_ = std::this_thread::get_id();
        depth_ = 1;
    }

    std::mutex mutex_;
    std::condition_variable released_;
    std::thread::id owner_;
    unsigned depth_ = 0;
};

} // namespace platform
