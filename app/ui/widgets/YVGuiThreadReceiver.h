#pragma once

#include "platform/files/UniqueFd.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QSocketNotifier;
class QThread;

// Runs blocks handed over from any thread on the GUI thread, in the order they were handed over: each turn of the
// event loop runs those handed over before it began (a nested loop, such as a modal dialog's, runs them too).
// A block is taken, run and destroyed on the GUI thread only; blocks that never ran end with the receiver.
//
// The blocks wait here under a mutex the owner may share, and an eventfd watched on the GUI thread wakes it.
// No object made on the posting thread passes through Qt's event queue: its lock is invisible to the race
// checker, and an application-wide event filter would look at a posted event before any lock of ours.
//
// Made and destroyed on the GUI thread; post and postLocked from any thread.
class YVGuiThreadReceiver
{
public:
    using Block = std::function<void()>;

    explicit YVGuiThreadReceiver(std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>());
    ~YVGuiThreadReceiver();
    YVGuiThreadReceiver(const YVGuiThreadReceiver&) = delete;
    YVGuiThreadReceiver& operator=(const YVGuiThreadReceiver&) = delete;

    void post(Block block);
    // The same, for a caller that holds the mutex.
    void postLocked(Block block);
    bool isGuiThread() const;

private:
    // Makes the descriptor readable; under the mutex.
    void wakeLocked();
    void runNext();

    std::shared_ptr<std::mutex> mutex_;
    QThread* const guiThread_;
    // Under *mutex_.
    std::deque<Block> blocks_;
    // Readable while blocks may wait.
    platform::UniqueFd wake_;
    std::unique_ptr<QSocketNotifier> notifier_;
};
