#include "platform/dispatch/WorkerPool.h"

#include "platform/core/NoDestructor.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {

namespace {
constexpr auto kIdleThreadLifetime = std::chrono::seconds(10);
}

struct WorkerPool::Impl : std::enable_shared_from_this<Impl>
{
    mutable std::mutex mutex;
    std::condition_variable hasWork;
    // Told whenever a thread runs out of work or ends.
    mutable std::condition_variable quiet;
    std::deque<std::function<void()>> work;
    size_t maxThreads = 0;
    size_t threads = 0;
    size_t idle = 0;
    bool stopping = false;

    void workerLoop()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            if (work.empty()) {
                if (stopping)
                    break;
                ++idle;
                quiet.notify_all();
                bool woke = hasWork.wait_for(lock, kIdleThreadLifetime, [this] { return !work.empty() || stopping; });
                --idle;
                if (!woke)
                    break;
                continue;
            }
            auto next = std::move(work.front());
            work.pop_front();
            lock.unlock();
            next();
            lock.lock();
        }
        --threads;
        quiet.notify_all();
    }

    bool isIdle() const { return work.empty() && idle == threads; }
};

WorkerPool::WorkerPool(size_t maxThreads) : impl_(std::make_shared<Impl>())
{
    impl_->maxThreads = maxThreads;
}

WorkerPool::~WorkerPool()
{
    // Workers own the shared state too: the busy ones finish their work item and then end.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->hasWork.notify_all();
}

void WorkerPool::submit(std::function<void()> work)
{
    std::unique_lock lock(impl_->mutex);
    impl_->work.push_back(std::move(work));
    // A new thread only when nobody idle can take the work, so a blocked worker never starves the rest.
    if (impl_->idle >= impl_->work.size() || impl_->threads >= impl_->maxThreads) {
        impl_->hasWork.notify_one();
        return;
    }
    ++impl_->threads;
    lock.unlock();
    try {
        std::thread([impl = impl_] { impl->workerLoop(); }).detach();
    } catch (const std::system_error&) {
        // No thread could be started: the work stays queued for the threads that exist.
        lock.lock();
        --impl_->threads;
        impl_->hasWork.notify_one();
    }
}

size_t WorkerPool::threadCount() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->threads;
}

bool WorkerPool::waitIdle(std::chrono::milliseconds bound) const
{
    std::unique_lock lock(impl_->mutex);
    return impl_->quiet.wait_for(lock, bound, [this] { return impl_->isIdle(); });
}

WorkerPool& WorkerPool::shared()
{
    static NoDestructor<WorkerPool> pool;
    return *pool;
}

} // namespace platform
