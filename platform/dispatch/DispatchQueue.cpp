#include "platform/dispatch/DispatchQueue.h"

#include "platform/core/NoDestructor.h"

#include "platform/time/Clock.h"
#include "platform/dispatch/WorkerPool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// The queues whose blocks run on this thread, innermost last (inline sync calls nest).
thread_local std::vector<const DispatchQueue*> tCurrentQueues;

// How many blocks a serial queue runs before it gives its worker back to the pool.
constexpr int kSerialBatch = 64;

struct SyncCall
{
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool cancelled = false;
    bool done = false;
    // The pool was shut down before the block started: it never will.
    bool abandoned = false;
};

// Carried by a piece of work (through a shared pointer, as work is copyable): when its last copy is
// destroyed before the work started, the pool dropped it, and whoever waits for it is told.
class UnrunNotice
{
public:
    explicit UnrunNotice(std::function<void()> unrun) : unrun_(std::move(unrun)) {}
    ~UnrunNotice()
    {
        if (unrun_)
            unrun_();
    }
    UnrunNotice(const UnrunNotice&) = delete;
    UnrunNotice& operator=(const UnrunNotice&) = delete;

    void started() { unrun_ = nullptr; }

private:
    std::function<void()> unrun_;
};

} // namespace

struct DispatchQueue::State
{
    std::mutex mutex;
    std::deque<Block> pending;
    bool draining = false;
    // Held by a block run on its caller's thread once the pool has ended, one at a time.
    std::mutex inlineRun;
};

DispatchQueue::DispatchQueue(Key, std::string label, Kind kind)
    : label_(std::move(label)), kind_(kind), state_(std::make_shared<State>())
{
}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label, Kind kind)
{
    return std::make_shared<DispatchQueue>(Key{}, std::move(label), kind);
}

DispatchQueue& DispatchQueue::global()
{
    static NoDestructor<std::shared_ptr<DispatchQueue>> queue(create("com.yorvi.global", Kind::Concurrent));
    return **queue;
}

DispatchQueue* DispatchQueue::current()
{
    return tCurrentQueues.empty() ? nullptr : const_cast<DispatchQueue*>(tCurrentQueues.back());
}

bool DispatchQueue::isCurrent() const
{
    return std::find(tCurrentQueues.begin(), tCurrentQueues.end(), this) != tCurrentQueues.end();
}

void DispatchQueue::runTagged(const Block& block)
{
    tCurrentQueues.push_back(this);
    struct Untag
    {
        ~Untag() { tCurrentQueues.pop_back(); }
    } untag;
    block();
}

void DispatchQueue::async(Block block)
{
    if (!block)
        return;
    auto self = shared_from_this();
    if (kind_ == Kind::Concurrent) {
        WorkerPool::shared().submit([self, block = std::move(block)] { self->runTagged(block); });
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->pending.push_back(std::move(block));
        if (state_->draining)
            return;
        state_->draining = true;
    }
    submitDrain();
}

// The serial queue's blocks run from one pool slot at a time. Once the pool is shut down they never will:
// they are dropped, which tells the callers of sync() waiting for one of them.
void DispatchQueue::submitDrain()
{
    auto self = shared_from_this();
    auto notice = std::make_shared<UnrunNotice>([self] { self->dropPending(); });
    if (!WorkerPool::shared().submit([self, notice] {
            notice->started();
            self->drainSerial();
        }))
        notice.reset();
}

void DispatchQueue::dropPending()
{
    std::deque<Block> dropped;
    {
        std::lock_guard lock(state_->mutex);
        dropped.swap(state_->pending);
        state_->draining = false;
    }
}

void DispatchQueue::drainSerial()
{
    for (int ran = 0; ran < kSerialBatch; ++ran) {
        // The process ends: what has not started never will.
        if (WorkerPool::shared().isShutDown()) {
            dropPending();
            return;
        }
        Block next;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->pending.empty()) {
                state_->draining = false;
                return;
            }
            next = std::move(state_->pending.front());
            state_->pending.pop_front();
        }
        runTagged(next);
    }
    // Still busy: hand the worker back and continue from a fresh pool slot (keeps other queues fair).
    submitDrain();
}

void DispatchQueue::after(std::chrono::nanoseconds delay, Block block)
{
    if (!block)
        return;
    Clock::shared().schedule(delay, [self = shared_from_this(), block = std::move(block)]() mutable {
        self->async(std::move(block));
    });
}

bool DispatchQueue::sync(const Block& block, std::chrono::nanoseconds startBound)
{
    if (!block)
        return true;
    if (isCurrent()) {
        runTagged(block);
        return true;
    }
    // The process is ending and no thread of the pool runs any more: the block runs here, so that the
    // shared state behind the queue still works for whoever asks during the exit.
    if (WorkerPool::shared().hasEnded()) {
        std::lock_guard lock(state_->inlineRun);
        runTagged(block);
        return true;
    }
    auto call = std::make_shared<SyncCall>();
    auto notice = std::make_shared<UnrunNotice>([call] {
        std::lock_guard lock(call->mutex);
        call->abandoned = true;
        call->changed.notify_all();
    });
    async([call, notice, &block] {
        notice->started();
        {
            std::lock_guard lock(call->mutex);
            if (call->cancelled)
                return;
            call->started = true;
        }
        call->changed.notify_all();
        block();
        std::lock_guard lock(call->mutex);
        call->done = true;
        call->changed.notify_all();
    });
    notice.reset();
    std::unique_lock lock(call->mutex);
    if (!call->changed.wait_for(lock, startBound, [&] { return call->started || call->done || call->abandoned; }) ||
        !call->started) {
        // Not started in time: it never will, so `block` is not used after we return.
        call->cancelled = true;
        return false;
    }
    call->changed.wait(lock, [&] { return call->done; });
    return true;
}

} // namespace platform
