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
    if (completion_)
        completion_();
}

struct OperationQueue::State : std::enable_shared_from_this<State>
{
    std::string name;
    mutable std::mutex mutex;
    std::condition_variable idle;
    std::deque<std::shared_ptr<Operation>> waiting;
    std::list<std::shared_ptr<Operation>> running;
    int width = 1;

    // Starts waiting operations while there is room. Called with the lock held.
    void startWhatFits()
    {
        while (!waiting.empty() && static_cast<int>(running.size()) < width) {
            auto operation = waiting.front();
            waiting.pop_front();
            running.push_back(operation);
            WorkerPool::shared().submit([self = shared_from_this(), operation] { self->run(operation); });
        }
    }

    void run(const std::shared_ptr<Operation>& operation)
    {
        operation->start();
        std::lock_guard lock(mutex);
        running.remove(operation);
        startWhatFits();
        if (running.empty() && waiting.empty())
            idle.notify_all();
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
}

size_t OperationQueue::operationCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->waiting.size() + state_->running.size();
}

bool OperationQueue::waitUntilAllOperationsAreFinished(std::chrono::nanoseconds timeout)
{
    std::unique_lock lock(state_->mutex);
    return state_->idle.wait_for(lock, timeout, [this] { return state_->waiting.empty() && state_->running.empty(); });
}

} // namespace platform
