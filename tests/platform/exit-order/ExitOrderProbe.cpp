// Hands the shared pool work that keeps using an object made after the pool's first use, and returns from
// main while that work still runs. With the argument "ended" main holds a SharedWorkEnd, as every program's
// main does; with "bare" it holds none, so the object's destruction at exit comes before the pool's own
// exit handler. Ends with status 3 when the work met the object destroyed, 0 otherwise.

#include "platform/dispatch/SharedWorkEnd.h"
#include "platform/dispatch/WorkerPool.h"

#include <atomic>
#include <cstdio>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace {

// Plain atomics: they stay readable after everything with a destructor went.
std::atomic<bool> gLaterGone{false};
std::atomic<bool> gWorkRuns{false};

struct LaterObject
{
    ~LaterObject() { gLaterGone = true; }
};

// Made on first use, after the pool's: destroyed before the pool's exit handler runs.
LaterObject& laterObject()
{
    static LaterObject object;
    return object;
}

void metDestroyed()
{
    std::fputs("the pool's work met a destroyed object\n", stderr);
    ::_exit(3);
}

// Uses the object until the pool is shut down. The object goes before the shut-down when it goes first at
// all, so the look after seeing the shut-down is certain to find it gone then.
void useUntilShutDown()
{
    gWorkRuns = true;
    while (!platform::WorkerPool::shared().isShutDown()) {
        if (gLaterGone)
            metDestroyed();
        std::this_thread::yield();
    }
    if (gLaterGone)
        metDestroyed();
}

int run()
{
    platform::WorkerPool::shared().submit(useUntilShutDown);
    laterObject();
    while (!gWorkRuns)
        std::this_thread::yield();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string_view(argv[1]) == "ended") {
        const platform::SharedWorkEnd sharedWorkEnd;
        return run();
    }
    return run();
}
