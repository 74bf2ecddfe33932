#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

class FinderConnector;

// Keeps one module instance in charge of the host port. Ticks every second on a thread of its own: an
// instance holding a valid port records itself as the owner; one without takes the port when no live
// other owner holds it, and otherwise waits. It never ends its process: that is the user's file manager.
class YVFinderSyncWatchdog
{
public:
    using MessageHandler = std::function<std::string(const std::optional<std::string>& text, std::int32_t id)>;
    using Post = std::function<void(const std::string& name)>;

    YVFinderSyncWatchdog(FinderConnector& connector, MessageHandler handler, Post post,
                         std::chrono::milliseconds tick = std::chrono::seconds(1));
    // Stops the thread and releases the port.
    ~YVFinderSyncWatchdog();
    YVFinderSyncWatchdog(const YVFinderSyncWatchdog&) = delete;
    YVFinderSyncWatchdog& operator=(const YVFinderSyncWatchdog&) = delete;

    // Runs the first tick at once, then one every tick.
    void start();
    void stop();

    // One tick (the thread's; public for tests).
    void checkPortState();
    // The recorded owner runs and is the process that listens on the host port.
    static bool isAliveInProccessList(pid_t pid);

private:
    void connectHostApp();
    void run();

    FinderConnector& connector_;
    MessageHandler handler_;
    Post post_;
    const std::chrono::milliseconds tick_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::optional<std::chrono::steady_clock::time_point> restartAt_;
    std::thread thread_;
};
