#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

// A counting semaphore whose waits are always bounded.
class Semaphore
{
public:
    explicit Semaphore(long initial = 0) : count_(initial) {}

    void signal();
    // True when a unit was taken before the time-out.
    bool wait(std::chrono::nanoseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable available_;
    long count_;
};

} // namespace platform
