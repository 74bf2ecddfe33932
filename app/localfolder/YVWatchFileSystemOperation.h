#pragma once

#include "platform/files/UniqueFd.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class YVWatchFileSystemMgr;

// The timings of a watch.
struct YVWatchFileSystemSettings
{
    // A batch closes this long after its first event.
    std::chrono::steady_clock::duration latency = std::chrono::seconds(1);
    // A file still open for writing is reported at most this long after its last event.
    std::chrono::steady_clock::duration writeWait = std::chrono::seconds(30);
};

// One running watch of the sync root: `start` polls the inotify descriptor and an eventfd on the calling
// thread until `cancel`, and hands each batch of records to the manager on that thread.
class YVWatchFileSystemOperation
{
public:
    using Settings = YVWatchFileSystemSettings;

    // Copies the paths; the manager must outlive the operation.
    YVWatchFileSystemOperation(std::vector<std::string> watchPaths, YVWatchFileSystemMgr& fsManager,
                               Settings settings = {});
    ~YVWatchFileSystemOperation();
    YVWatchFileSystemOperation(const YVWatchFileSystemOperation&) = delete;
    YVWatchFileSystemOperation& operator=(const YVWatchFileSystemOperation&) = delete;

    // Runs until cancelled; an operation cancelled before it starts never watches.
    void start();
    // Any thread: stops `start` at its next poll.
    void cancel();

    // Waits until `start` has its watches in place, has given up, or was cancelled; true when watching.
    bool waitUntilWatching(std::chrono::milliseconds timeout);

    bool isExecuting() const { return executing_.load(); }
    bool isFinished() const { return finished_.load(); }
    bool isCancelled() const { return cancelled_.load(); }
    const std::vector<std::string>& watchPaths() const { return watchPaths_; }
    YVWatchFileSystemMgr& fsManager() const { return fsManager_; }

private:
    void setWatching(bool watching);

    std::vector<std::string> watchPaths_;
    YVWatchFileSystemMgr& fsManager_;
    Settings settings_;
    platform::UniqueFd cancelFd_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
    std::mutex readyMutex_;
    std::condition_variable readyChanged_;
    std::optional<bool> watching_; // set once the set-up ended
};
