#include "platform/dispatch/WorkerPool.h"

#include "platform/core/NoDestructor.h"
#include "platform/dispatch/SharedWorkEnd.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

namespace {

constexpr auto kIdleThreadLifetime = std::chrono::seconds(10);

// Threads that have left their loop end at once. One of them may be the caller itself, when what its
// thread-exit handlers destroy submits work.
void joinEnded(std::vector<std::thread>& ended)
{
    for (auto& thread : ended) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}
} // namespace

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
    // Idle threads asked to end now (endIdleThreads); the first ones that wake without work take them.
    size_t leaving = 0;
    bool stopping = false;
    // Set by shutDown(): no work is taken any more. Read without the lock by the queues' drains.
    std::atomic<bool> shut{false};
    // The threads are joined, not detached: a thread that has left its loop still runs its thread-exit
    // handlers (the TLS library's among them), which must not meet the process's exit handlers.
    std::map<std::thread::id, std::thread> running;
    // Threads that have left their loop, joined by the next submit or by shutDown().
    std::vector<std::thread> ended;

    ~Impl()
    {
        // The last owner may be one of the threads itself, or a pool that ends without shutDown().
        for (auto& [id, thread] : running)
            thread.detach();
        for (auto& thread : ended)
            thread.detach();
    }

    void workerLoop()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            if (work.empty()) {
                if (stopping)
                    break;
                ++idle;
                quiet.notify_all();
                bool woke = hasWork.wait_for(lock, kIdleThreadLifetime,
                                             [this] { return !work.empty() || stopping || leaving > 0; });
                --idle;
                if (!woke)
                    break;
                if (work.empty() && !stopping && leaving > 0) {
                    --leaving;
                    break;
                }
                continue;
            }
            auto next = std::move(work.front());
            work.pop_front();
            lock.unlock();
            next();
            // Its captures go before the lock is taken again: their destructors may submit.
            next = nullptr;
            lock.lock();
        }
        if (const auto self = running.find(std::this_thread::get_id()); self != running.end()) {
            ended.push_back(std::move(self->second));
            running.erase(self);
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

bool WorkerPool::submit(std::function<void()> work)
{
    std::vector<std::thread> finished;
    std::unique_lock lock(impl_->mutex);
    if (impl_->shut) {
        lock.unlock();
        // Destroyed here, outside the lock: what it holds may submit or wait in turn.
        work = nullptr;
        return false;
    }
    finished.swap(impl_->ended);
    impl_->work.push_back(std::move(work));
    bool wake = true;
    // A new thread only when nobody idle can take the work, so a blocked worker never starves the rest.
    if (impl_->idle < impl_->work.size() && impl_->threads < impl_->maxThreads) {
        try {
            // Started under the lock, so it is listed before it can end.
            std::thread thread([impl = impl_] { impl->workerLoop(); });
            impl_->running.emplace(thread.get_id(), std::move(thread));
            ++impl_->threads;
            wake = false;
        } catch (const std::system_error&) {
            // No thread could be started: the work stays queued for the threads that exist.
        }
    }
    lock.unlock();
    // Told once the lock is let go: woken under it, the worker would first wait for the lock.
    if (wake)
        impl_->hasWork.notify_one();
    joinEnded(finished);
    return true;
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

size_t WorkerPool::endIdleThreads(std::chrono::milliseconds bound)
{
    std::vector<std::thread> finished;
    size_t ended = 0;
    {
        std::unique_lock lock(impl_->mutex);
        const size_t before = impl_->threads;
        impl_->leaving = impl_->idle;
        impl_->hasWork.notify_all();
        impl_->quiet.wait_for(lock, bound, [this] { return impl_->leaving == 0; });
        // Work that came meanwhile took threads that were to end: they stay.
        impl_->leaving = 0;
        ended = before > impl_->threads ? before - impl_->threads : 0;
        finished.swap(impl_->ended);
    }
    // Joined, so their thread-exit handlers (the allocator's cache among them) have run on return.
    joinEnded(finished);
    return ended;
}

bool WorkerPool::shutDown(std::chrono::milliseconds bound)
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->shut = true;
        impl_->stopping = true;
        dropped.swap(impl_->work);
        impl_->hasWork.notify_all();
    }
    // Outside the lock: the dropped work's captures may tell their waiters that it never runs.
    dropped.clear();
    std::vector<std::thread> finished;
    {
        std::unique_lock lock(impl_->mutex);
        if (!impl_->quiet.wait_for(lock, bound, [this] { return impl_->threads == 0; }))
            return false;
        finished.swap(impl_->ended);
    }
    joinEnded(finished);
    return true;
}

bool WorkerPool::isShutDown() const
{
    return impl_->shut.load();
}

bool WorkerPool::hasEnded() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->shut && impl_->threads == 0;
}

WorkerPool& WorkerPool::shared()
{
    static NoDestructor<WorkerPool> pool;
    // A process that calls exit() away from its main's SharedWorkEnd must not have work it handed off run on
    // while the libraries' exit handlers take down what it uses. This handler only comes before what was
    // registered before the pool's first use; SharedWorkEnd comes before everything.
    static const bool endsAtExit = std::atexit([] { WorkerPool::shared().shutDown(SharedWorkEnd::kBound); }) == 0;
    (void)endsAtExit;
    return *pool;
}

} // namespace platform
