/*
 * Ends the shared threads in order, an installed step and then the worker pool, and leaves the
 * process at once if either outlasts its bound.
 */
#include "platform/dispatch/SharedWorkEnd.h"

#include "platform/dispatch/WorkerPool.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
// A plain function pointer: nothing to destroy at exit.
std::atomic<SharedWorkEnd::Step> gFirstStep{nullptr};
} // namespace

void SharedWorkEnd::endBeforeExit()
{
    if (endNow(kBound))
        return;
    std::fprintf(stderr, "shared work still running %lld s after the program's end; ending without clean-up\n",
                 static_cast<long long>(kBound.count()));
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
}

bool SharedWorkEnd::endNow(std::chrono::milliseconds bound)
{
    const Step first = gFirstStep.load();
    const bool firstEnded = !first || first(bound);
    // shutDown() stands left of && so that it runs even when the first step failed. Each gets the
    // full bound.
    return WorkerPool::shared().shutDown(bound) && firstEnded;
}

void SharedWorkEnd::endFirst(Step step)
{
    gFirstStep.store(step);
}

} // namespace platform
