// A small program that builds the log library's logger (crash capture on) and then crashes the way its first
// argument says; its second argument names its application (and so its crash folder).
#include "VantorSDK/Core/VantorLogMiddleware.h"
#include "VantorSDK/Logger/VantorAppLoggerBuilder.h"
#include "VantorSDK/Logger/VantorRecordLogger.h"
#include "platform/dispatch/SharedWorkEnd.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Names of the program's own (exported through -rdynamic): the crash report must show them among the first frames.
// The writes through null are left out of the undefined-behaviour checker: it would end the child before the
// signal the crash capture is there for. The GNU attribute form is the one both gcc and clang know.
__attribute__((noinline, no_sanitize("null"))) void vantorChildWritesThroughNull()
{
    // The pointer itself is volatile: the compiler cannot see the null and drop the write.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 7;
}

[[gnu::noinline]] void vantorChildThrowsBoom()
{
    throw std::runtime_error("boom");
}

[[gnu::noinline]] void vantorChildThrowsInt()
{
    throw 42;
}

__attribute__((noinline, no_sanitize("null"))) void vantorChildCrashesWhileStoreBusy()
{
    // The pointer itself is volatile: the compiler cannot see the null and drop the write.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 9;
}

int main(int argc, char** argv)
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    VantorAppLoggerBuilder builder("log.kaltopemra.example", "5c3e1f7d90b2a4e6c8d0f1b3a5e7c9d2", "3.1.0.12");
    const auto logger = builder.setApplicationId(argv[2]).setSessionMode(0).setUserId("1001").build();
    logger->addAttribute("errorCode", std::string("crash-child"));
    // The crash record carries the attribute once the logger's queue has run the change.
    std::dynamic_pointer_cast<VantorRecordLogger>(logger)->waitUntilStored();

    if (mode == "segv")
        vantorChildWritesThroughNull();
    else if (mode == "throw")
        vantorChildThrowsBoom();
    else if (mode == "throw42")
        vantorChildThrowsInt();
    else if (mode == "abort")
        std::abort();
    else if (mode == "busy") {
        // The record store's queue is held by a task that never ends, and another thread allocates without
        // pause: the handler needs neither.
        static std::mutex held;
        held.lock();
        std::atomic<bool> storeHeld{false};
        VantorLogMiddleware::dbStorage()->queue().async([&storeHeld] {
            storeHeld = true;
            std::lock_guard wait(held);
        });
        std::thread([] {
            for (;;) {
                std::vector<std::string> garbage(64, std::string(512, 'x'));
                (void)garbage;
            }
        }).detach();
        while (!storeHeld)
            std::this_thread::yield();
        vantorChildCrashesWhileStoreBusy();
    }
    return 3;
}
