#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// A serial or concurrent queue of blocks run by the shared worker pool. Each queue is tagged with
// itself, so code can ask whether it already runs on a queue and a synchronous call from inside the
// queue runs inline instead of deadlocking.
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue>
{
public:
    enum class Kind { Serial, Concurrent };
    using Block = std::function<void()>;

    struct Key
    {
    };
    // Use create(); the key keeps construction private while allowing make_shared.
    DispatchQueue(Key, std::string label, Kind kind);

    static std::shared_ptr<DispatchQueue> create(std::string label, Kind kind = Kind::Serial);
    // The process-wide concurrent queue for background work.
    static DispatchQueue& global();
    // The queue whose block runs on this thread, or nullptr.
    static DispatchQueue* current();

    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const { return label_; }
    Kind kind() const { return kind_; }
    // True when the calling code runs inside a block of this queue (also through nested inline calls).
    bool isCurrent() const;

    // Queues the block; an empty block does nothing.
    void async(Block block);
    // Runs the block after `delay` on this queue.
    void after(std::chrono::nanoseconds delay, Block block);
    // Runs the block and returns when it has finished. Inline when already on this queue. Returns
    // false (and the block never runs) when it could not start within `startBound` or the worker pool
    // was shut down first; once started it always runs to its end. An empty block does nothing and
    // returns true.
    bool sync(const Block& block, std::chrono::nanoseconds startBound = std::chrono::minutes(5));

private:
    struct State;
    void runTagged(const Block& block);
    void drainSerial();
    void submitDrain();
    void dropPending();

    std::string label_;
    Kind kind_;
    std::shared_ptr<State> state_;
};

using DispatchQueuePtr = std::shared_ptr<DispatchQueue>;

} // namespace platform
