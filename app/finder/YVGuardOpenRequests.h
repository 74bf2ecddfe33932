#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The opens the guard holds for this user. When another program (an editor the file manager started,
// `xdg-open`, a desktop application) opens a placeholder, the guard holds that open and asks this
// application for the file; it is brought down as the file-launch helper's requests are (a download for
// open, which keeps the file local), written into the placeholder itself, and the guard is told, which then
// lets the open go on. A request that cannot be served (logged out, sync not ready or paused, a name the
// drive forbids, a failed download) is answered at once, and the user is told why and what to do in a
// desktop notification, at most once a minute per file.
//
// Threads: requests come from the guard link's queue and are decided on the main queue; downloads end on
// the main queue; isWaitedOn() is asked by the download's own thread. The waiting files and the notices'
// times sit behind one mutex.
class YVGuardOpenRequests
{
public:
    struct Settings
    {
        // The application's login state (2: logged in); empty: the sync controller's copy.
        std::function<int()> loginStatus;
        // Whether the current pass has made its decisions; empty: never ready.
        std::function<bool()> isReadyForSync;
        std::function<bool()> isSyncEnginePaused;
        // The current sync root, as the preferences keep it.
        std::function<std::string()> syncRootPath;
        // Queues the download for open of a path inside the sync root.
        std::function<void(const std::string& path)> createDownLoadTaskByOpenWith;
        // Answers the guard (by default through the shared guard link).
        std::function<void(const std::string& guardPath, bool local, const std::string& reason)> answerGuard;
        // Shows a desktop notification (by default through the notification gateway).
        std::function<void(const std::string& title, const std::string& text)> notify;
        std::function<std::chrono::steady_clock::time_point()> now;
        // One notice per file in this time.
        std::chrono::seconds noticeEvery{60};
        // A request whose download never ended is forgotten after this.
        std::chrono::minutes forgetAfter{10};
    };

    explicit YVGuardOpenRequests(Settings settings);
    ~YVGuardOpenRequests();
    YVGuardOpenRequests(const YVGuardOpenRequests&) = delete;
    YVGuardOpenRequests& operator=(const YVGuardOpenRequests&) = delete;

    // The guard holds `program`'s open of the placeholder at `guardPath` (the path as the kernel names it).
    void fetchForOpen(const std::string& guardPath, const std::string& program);
    // The guard refused an open after holding it (`code` "timeout", "still-online" or "refused"): the user is told.
    void openRefused(const std::string& guardPath, const std::string& program, const std::string& code);
    // A download ended: the guard is answered when it waits for that file.
    void fileDownLoadSuccess(const std::string& localPath);
    void fileDownLoadFailed(const std::string& localPath, std::int64_t failCode);
    // A task of the file ended: after a download or keep-local task, a file that is still a placeholder
    // failed to come down (whatever stopped it), one that is not came down.
    void fileTaskEnded(const std::string& localPath, std::int64_t job);
    // Another program waits for the placeholder at the path (so it is filled in place).
    bool isWaitedOn(const std::string& localPath) const;

    // The decision for one request, on the main queue: none when a download was queued, else the reason to
    // refuse (empty when the file already holds its content).
    std::optional<std::string> answerRequest(const std::string& guardPath, const std::string& localPath);

    // Makes the process's requests (once), answers the guard link's requests with them from now on and has
    // the placeholders they wait on filled in place.
    static YVGuardOpenRequests& install(Settings settings);
    // The installed requests; none before install().
    static YVGuardOpenRequests* installed();

    // The notification text of a reason key for the file's name (a key without a text stands for itself).
    static std::string noticeText(const std::string& reasonKey, const std::string& fileName);

private:
    struct Waiting
    {
        std::string guardPath;
        std::chrono::steady_clock::time_point since;
    };

    // The local path for the guard's path: below the sync root as the preferences name it; none outside it.
    std::optional<std::string> localPathOf(const std::string& guardPath) const;
    std::optional<std::string> refusalOf(const std::string& localPath) const;
    void finished(const std::string& localPath, bool local, const std::string& reasonKey);
    void tellUser(const std::string& localPath, const std::string& reasonKey);
    std::chrono::steady_clock::time_point now() const;

    Settings settings_;
    mutable std::mutex mutex_;
    // By the decomposed local path.
    std::map<std::string, Waiting> waiting_;
    std::map<std::string, std::chrono::steady_clock::time_point> lastNotice_;
    std::shared_ptr<YVGuardOpenRequests*> alive_;
};
