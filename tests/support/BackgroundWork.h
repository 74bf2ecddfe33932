#pragma once

// Lets the work the program handed to its shared threads run out before a test takes away what that
// work uses (its recorders, stand-in queues and clocks, its HOME).

#include "platform/dispatch/WorkerPool.h"
#include "platform/http/HttpTransport.h"
#include "platform/time/Clock.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace yvtest {

// Waits until every timer of the shared clock due within `delayed` has fired (the system clock fires them
// in deadline order on one thread) and then until the worker pool ran everything queued, including what
// those timers queued. Only for the system clock: a test's manual clock fires nothing by itself, so pass 0
// with one. False when either did not happen within `bound`.
inline bool settleBackgroundWork(std::chrono::milliseconds delayed,
                                 std::chrono::milliseconds bound = std::chrono::seconds(30))
{
    if (delayed.count() > 0) {
        struct Marker
        {
            std::mutex mutex;
            std::condition_variable fired;
            bool done = false;
        };
        auto marker = std::make_shared<Marker>();
        platform::Clock::shared().schedule(delayed, [marker] {
            std::lock_guard lock(marker->mutex);
            marker->done = true;
            marker->fired.notify_all();
        });
        std::unique_lock lock(marker->mutex);
        if (!marker->fired.wait_for(lock, bound, [&] { return marker->done; }))
            return false;
    }
    return platform::WorkerPool::shared().waitIdle(bound);
}

// Cancels the shared HTTP client's requests and waits until their completions have run.
inline bool settleRequests(std::chrono::milliseconds bound = std::chrono::seconds(30))
{
    auto& transport = platform::HttpTransport::shared();
    transport.cancelAll();
    return waitFor([&] { return transport.runningCount() == 0; }, bound) &&
           platform::WorkerPool::shared().waitIdle(bound);
}

} // namespace yvtest
