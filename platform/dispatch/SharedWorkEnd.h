#pragma once

#include <chrono>

namespace platform {

// Ends the process's shared threads before anything of the process is destroyed: every program's main
// holds one from its start, and test programs end shared work once their last test ran.
//
// The worker pool and the HTTP transport also end from exit handlers registered at their first use. Exit
// handlers and the destructors of statics run in the reverse order of their making, though, so whatever was
// made after that first use (the log's registry, the TLS library's state, a shared store) is gone by the
// time those handlers run, while work on the shared threads may still use it. An end that runs before main
// returns comes ahead of every exit handler and destructor, whatever was made when. The exit handlers stay
// for a process that calls exit() away from its main.
class SharedWorkEnd
{
public:
    // What each shared thread may take to end its running work.
    static constexpr std::chrono::seconds kBound{5};
    // Ends a thread that the pool's work may wait for; true when it has ended.
    using Step = bool (*)(std::chrono::milliseconds bound);

    SharedWorkEnd() = default;
    ~SharedWorkEnd() { endBeforeExit(); }
    SharedWorkEnd(const SharedWorkEnd&) = delete;
    SharedWorkEnd& operator=(const SharedWorkEnd&) = delete;

    // Ends the installed step's thread first (requests in flight are cancelled, so the work that waits for
    // them finishes), then the pool: queued work is dropped, running work gets `bound`. True when every
    // shared thread has ended. Later calls find them ended.
    static bool endNow(std::chrono::milliseconds bound);
    // endNow() with kBound. A thread still held after it would meet the process's objects while they are
    // destroyed: the process then ends here, failed, without destroying anything.
    static void endBeforeExit();
    // The HTTP transport installs its end at its first use; the pool itself sits below it.
    static void endFirst(Step step);
};

} // namespace platform
