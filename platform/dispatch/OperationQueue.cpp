#include "platform/dispatch/OperationQueue.h"

#include "platform/dispatch/WorkerPool.h"

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>

namespace platform {

void Operation::start()
{
    if (!cancelled_) {
        executing_ = true;
        main();
        executing_ = false;
    }
    finished_ = true;
}

struct OperationQueue::State : std::enable_shared_from_this<State>
{
    std::string name;
    mutable std::mutex mutex;
    std::condition_variable idle;
    std::deque<std::shared_ptr<Operation>> waiting;
    std::list<std::shared_ptr<Operation>> running;
    // Operations that have left the count and whose end handler runs.
    size_t ending = 0;
    int width = 1;
    bool suspended = false;
    EndHandler endHandler;

    // Starts waiting operations while there is room; a cancelled one at the front starts at once, as it
    // does no work. Called with the lock held.
    // The waiting operation at the front, moved to the running ones, when it fits the width and the queue
    // is not suspended (a cancelled one always goes, to end at once). Called with the lock held.
    std::shared_ptr<Operation> takeFitting()
    {
        if (waiting.empty())
            return nullptr;
        auto operation = waiting.front();
        if (!operation->isCancelled() && (suspended || static_cast<int>(running.size()) >= width))
            return nullptr;
        waiting.pop_front();
        running.push_back(operation);
        return operation;
    }

    void startWhatFits()
    {
        while (auto operation = takeFitting()) {
            // Refused once the process ends: it never runs, and nobody waits for it.
            if (!WorkerPool::shared().submit([self = shared_from_this(), operation] { self->run(operation); })) {
                running.remove(operation);
                if (isIdle())
                    idle.notify_all();
            }
        }
    }

    bool isIdle() const { return waiting.empty() && running.empty() && ending == 0; }

    // The waiting operation the thread that has just ended one goes on with: handing it to another thread
    // would wake that one while this one goes idle. None once the process ends, when waiting work is dropped
    // unrun. Called with the lock held.
    std::shared_ptr<Operation> takeNextHere() { return WorkerPool::shared().isShutDown() ? nullptr : takeFitting(); }

    // Runs the operation, then on the same thread the waiting ones as they come to the front, each after
    // the end handler of the one before.
    void run(std::shared_ptr<Operation> operation)
    {
        while (operation) {
            operation->start();
            if (operation->completion_)
                operation->completion_();
            EndHandler handler;
            std::shared_ptr<Operation> next;
            {
                std::lock_guard lock(mutex);
                running.remove(operation);
                ++ending;
                handler = endHandler;
                next = takeNextHere();
                startWhatFits();
            }
            if (handler)
                handler(operation);
            {
                std::lock_guard lock(mutex);
                --ending;
                if (isIdle())
                    idle.notify_all();
            }
            operation = std::move(next);
        }
    }
};

OperationQueue::OperationQueue(std::string name, int width) : state_(std::make_shared<State>())
{
    state_->name = std::move(name);
    state_->width = width < 1 ? 1 : width;
}

OperationQueue::~OperationQueue()
{
    cancelAllOperations();
}

const std::string& OperationQueue::name() const
{
    return state_->name;
}

void OperationQueue::setMaxConcurrentOperationCount(int width)
{
    std::lock_guard lock(state_->mutex);
    state_->width = width < 1 ? 1 : width;
    state_->startWhatFits();
}

int OperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->width;
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation)
{
    if (!operation)
        return;
    std::lock_guard lock(state_->mutex);
    state_->waiting.push_back(std::move(operation));
    state_->startWhatFits();
}

std::shared_ptr<Operation> OperationQueue::addOperation(std::function<void()> block)
{
    auto operation = std::make_shared<BlockOperation>(std::move(block));
    addOperation(operation);
    return operation;
}

void OperationQueue::cancelAllOperations()
{
    std::lock_guard lock(state_->mutex);
    for (auto& operation : state_->waiting)
        operation->cancel();
    for (auto& operation : state_->running)
        operation->cancel();
    state_->startWhatFits();
}

size_t OperationQueue::operationCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->waiting.size() + state_->running.size();
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const
{
    std::lock_guard lock(state_->mutex);
    std::vector<std::shared_ptr<Operation>> all(state_->running.begin(), state_->running.end());
    all.insert(all.end(), state_->waiting.begin(), state_->waiting.end());
    return all;
}

bool OperationQueue::waitUntilAllOperationsAreFinished(std::chrono::nanoseconds timeout)
{
    std::unique_lock lock(state_->mutex);
    return state_->idle.wait_for(lock, timeout, [this] { return state_->isIdle(); });
}

void OperationQueue::setSuspended(bool suspended)
{
    std::lock_guard lock(state_->mutex);
    state_->suspended = suspended;
    state_->startWhatFits();
}

bool OperationQueue::isSuspended() const
{
    std::lock_guard lock(state_->mutex);
    return state_->suspended;
}

void OperationQueue::setEndHandler(EndHandler handler)
{
    std::lock_guard lock(state_->mutex);
    state_->endHandler = std::move(handler);
}

} // namespace platform
