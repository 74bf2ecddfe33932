#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

// A counting semaphore whose waits are always bounded. A wait that can give up leaves signallers behind
// that may still call signal() later: such a semaphore is shared with them (std::shared_ptr), never owned
// by the waiter alone.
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
