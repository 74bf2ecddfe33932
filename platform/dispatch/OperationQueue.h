#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// One unit of work of an operation queue. A cancelled operation that has not started never runs its
// main(); a running one is asked to stop through isCancelled().
class Operation
{
public:
    virtual ~Operation() = default;

    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }
    bool isFinished() const { return finished_; }
    bool isExecuting() const { return executing_; }

    // Runs after main() (or instead of it when cancelled first), on the operation's thread.
    void setCompletionBlock(std::function<void()> block) { completion_ = std::move(block); }

protected:
    virtual void main() = 0;

private:
    friend class OperationQueue;
    void start();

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

// Runs operations in order of submission with at most `width` of them at once.
class OperationQueue
{
public:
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
    // True when every operation ended within the time-out.
    bool waitUntilAllOperationsAreFinished(std::chrono::nanoseconds timeout);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform
