#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// One unit of work of an operation queue. A cancelled operation that has not started never runs its
// main(); a running one is asked to stop through isCancelled().
class Operation
{
public:
    virtual ~Operation() = default;

    // Runs the operation on a thread of its queue. The default runs main() unless cancelled first and
    // keeps the executing and finished flags; an override that manages them itself uses the setters.
    virtual void start();
    virtual void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }
    bool isFinished() const { return finished_; }
    bool isExecuting() const { return executing_; }

    // Runs once start() has returned (also for an operation cancelled first), on the operation's thread,
    // while the operation still counts in its queue.
    void setCompletionBlock(std::function<void()> block) { completion_ = std::move(block); }

protected:
    virtual void main() {}
    void setExecuting(bool value) { executing_ = value; }
    void setFinished(bool value) { finished_ = value; }

private:
    friend class OperationQueue;

    std::atomic<bool> cancelled_{false};
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
    std::function<void()> completion_;
};

// An operation made of one block.
class BlockOperation final : public Operation
{
public:
    explicit BlockOperation(std::function<void()> block) : block_(std::move(block)) {}

protected:
    void main() override
    {
        if (block_)
            block_();
    }

private:
    std::function<void()> block_;
};

// Runs operations in order of submission with at most `width` of them at once. A suspended queue starts
// nothing new (running operations go on); cancelled operations leave it at once, suspended or not, without
// taking a place of its width.
class OperationQueue
{
public:
    // Runs once per operation on the operation's thread, after it has left operationCount().
    using EndHandler = std::function<void(const std::shared_ptr<Operation>&)>;

    explicit OperationQueue(std::string name, int width = 1);
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    const std::string& name() const;
    void setMaxConcurrentOperationCount(int width);
    int maxConcurrentOperationCount() const;

    void addOperation(std::shared_ptr<Operation> operation);
    std::shared_ptr<Operation> addOperation(std::function<void()> block);

    // Cancels every queued and running operation.
    void cancelAllOperations();
    // Operations queued or running.
    size_t operationCount() const;
    // The operations queued or running, queued ones last in their order.
    std::vector<std::shared_ptr<Operation>> operations() const;
    // True when every operation, end handler included, ended within the time-out.
    bool waitUntilAllOperationsAreFinished(std::chrono::nanoseconds timeout);

    void setSuspended(bool suspended);
    bool isSuspended() const;

    void setEndHandler(EndHandler handler);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform
