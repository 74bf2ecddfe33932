/*
 * Gives the program one place to post main-thread work, with two ways to run it. shared() answers
 * the queue installed by setShared(), or else a process-lifetime serial queue. SerialMainQueue
 * hands blocks to a dispatch queue, while PumpedMainQueue stores them until runPending() or
 * runUntil() takes them out in posting order.
 */
#include "platform/core/MainQueue.h"

#include "platform/core/NoDestructor.h"

#include "platform/dispatch/DispatchQueue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

namespace {
std::atomic<MainQueue*> gInstalledMainQueue{nullptr};
}

MainQueue& MainQueue::shared()
{
    static NoDestructor<SerialMainQueue> fallback;
    // Loaded once, so the test and the dereference use the same pointer even if setShared() runs
    // in between.
    MainQueue* installed = gInstalledMainQueue.load();
    return installed ? *installed : *fallback;
}

void MainQueue::setShared(MainQueue* queue)
{
    gInstalledMainQueue = queue;
}

// ---- SerialMainQueue

struct SerialMainQueue::Impl
{
    DispatchQueuePtr queue = DispatchQueue::create("com.yorvi.main");
};

SerialMainQueue::SerialMainQueue() : impl_(std::make_unique<Impl>()) {}
SerialMainQueue::~SerialMainQueue() = default;

void SerialMainQueue::post(Block block)
{
    impl_->queue->async(std::move(block));
}

bool SerialMainQueue::isMainThread() const
{
    return impl_->queue->isCurrent();
}

// ---- PumpedMainQueue

struct PumpedMainQueue::Impl
{
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<Block> blocks;
    std::thread::id owner = std::this_thread::get_id();
};

PumpedMainQueue::PumpedMainQueue() : impl_(std::make_unique<Impl>()) {}
PumpedMainQueue::~PumpedMainQueue() = default;

void PumpedMainQueue::post(Block block)
{
    if (!block)
        return;
    // Notified under the lock: once the block can be seen, its owner may run it and destroy the queue.
    std::lock_guard lock(impl_->mutex);
    impl_->blocks.push_back(std::move(block));
    impl_->posted.notify_all();
}

bool PumpedMainQueue::isMainThread() const
{
    return std::this_thread::get_id() == impl_->owner;
}

size_t PumpedMainQueue::runPending()
{
    size_t ran = 0;
    for (;;) {
        Block next;
        {
            std::lock_guard lock(impl_->mutex);
            if (impl_->blocks.empty())
                return ran;
            next = std::move(impl_->blocks.front());
            impl_->blocks.pop_front();
        }
        // Runs without the lock, so the block can post again; a single block that posts one more
        // makes this call return 2.
        next();
        ++ran;
    }
}

bool PumpedMainQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runPending();
        if (done())
            return true;
        std::unique_lock lock(impl_->mutex);
        // The wait ends after 10 ms at most because `done` may turn true without a post. With 25
        // ms left it lasts up to 10 ms, with 4 ms left up to 4.
        if (!impl_->posted.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                                   std::chrono::milliseconds(10)),
                                      [this] { return !impl_->blocks.empty(); }) &&
            std::chrono::steady_clock::now() >= deadline) {
            // runPending() takes the same non-recursive mutex. Blocks that came in by the deadline
            // get a last run before `done` decides.
            lock.unlock();
            runPending();
            return done();
        }
    }
}

} // namespace platform
