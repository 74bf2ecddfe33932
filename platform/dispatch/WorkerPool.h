#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

// The threads behind every dispatch queue. It grows when all threads are busy (work on a queue may block
// waiting for work on another) and lets idle threads go after a while, so queues stay cheap.
class WorkerPool
{
public:
    explicit WorkerPool(size_t maxThreads = 512);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the work; false, and the work is dropped unrun, once the pool is shut down.
    bool submit(std::function<void()> work);
    size_t threadCount() const;
    // Waits until nothing is queued and no thread runs work (at most `bound`); true when that happened.
    // Work submitted before the call has then finished, and so has the work it submitted in turn.
    bool waitIdle(std::chrono::milliseconds bound) const;
    // Ends the threads idle now instead of after their idle time, waiting at most `bound` for them; a busy
    // thread stays, and later work starts threads again. An idle program gives their stacks and the blocks
    // each thread's allocator cache holds back this way. How many threads ended.
    size_t endIdleThreads(std::chrono::milliseconds bound);
    // The process's orderly end: from now on work is refused, queued work that has not started is dropped
    // unrun, and idle threads end. Waits at most `bound` for the work that runs; true when every thread
    // has ended, so that nothing of the pool touches the process's objects while they are destroyed.
    bool shutDown(std::chrono::milliseconds bound);
    bool isShutDown() const;
    // Shut down and every thread ended: nothing of the pool runs any more.
    bool hasEnded() const;

    static WorkerPool& shared();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace platform
