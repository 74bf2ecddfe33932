#pragma once

#include "platform/files/UniqueFd.h"
#include "system-extension/YVAllowedExecutables.h"
#include "system-extension/YVFileOperationReports.h"
#include "system-extension/YVHeldOpens.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// The guard's fanotify client: one permission group for the life of the process, a filesystem mark on
// each filesystem that holds a registered sync root, one thread that reads the events and a small pool of
// workers that decide the opens of placeholders. Events of the daemon itself (its own log writes land on
// marked filesystems too) and of files that are no placeholder are answered on the reading thread at
// once; every event is decided from its fd alone, never by opening its path again.
//
// Every user of the machine has a registration of their own (by the uid of the application's connection):
// the paths their application names, and the last non-empty list of them, which stays guarded after a
// logout. A user changes only their own registration; the marks are those of every user's paths. An open
// another program makes of a placeholder is held while the owner's application fetches it (`YVHeldOpens`).
//
// Threads: the reader owns the group's events; workers own nothing but the event they decide; the
// registrations and the marks sit behind `mutex_`, changed by setMonitorPath() from the listener's thread.
class YVESController
{
public:
    // What the controller asks of the application's link.
    struct Link
    {
        // Asks the owner's application to fetch the file; false when that application is not connected.
        std::function<bool(uid_t owner, const std::string& path, const std::string& program)> requestFetch;
        // Tells the owner's application that an open of its file was refused after it was held.
        std::function<void(uid_t owner, const std::string& path, const std::string& program, const std::string& reason)>
            tellRefused;
    };

    static constexpr std::chrono::seconds kDefaultFetchBound{30};
    // A refusal of the same program on the same file is logged once in this time.
    static constexpr std::chrono::seconds kRefusalLineEvery{60};

    explicit YVESController(YVAllowedExecutables allowed, unsigned workers = 4, Link link = {},
                            std::chrono::milliseconds fetchBound = kDefaultFetchBound);
    ~YVESController();
    YVESController(const YVESController&) = delete;
    YVESController& operator=(const YVESController&) = delete;

    // Creates the group (pre-content where the kernel has it) and starts the threads. False with the
    // reason (errno in `error`) when fanotify is not available.
    bool setupES(int& error);
    // The paths `user` guards: an empty list clears that user's `rootPaths` and keeps their `storePaths`,
    // whose filesystems stay marked so their placeholders stay guarded after a logout.
    void setMonitorPath(uid_t user, const std::vector<std::string>& paths);
    // Every user's current and kept paths, together.
    std::vector<std::string> rootPaths() const;
    std::vector<std::string> storePaths() const;
    // The user whose kept paths hold `path` (the innermost, when they nest); none outside all of them.
    std::optional<uid_t> ownerOf(const std::string& path) const;

    // The owner's application reported on a file it was asked to fetch.
    void fetchFinished(uid_t owner, const std::string& path, bool local, const std::string& reason);
    // The owner's application went away: the opens held for its files are refused.
    void applicationGone(uid_t owner);

    // The group exists (the counterpart of full disk access).
    bool checkFullDiskAccessPrivilege() const;
    // Marks are armed.
    bool checkEndpointSecurityLaunched() const;
    // Reads through fds opened earlier are ruled too (kernel 6.14+, filesystems that support it).
    bool preContentEvents() const { return preContent_; }

    // Removes the marks, answers what is queued or held, stops the threads and closes the group (the kernel
    // then allows anything still pending). Safe to call twice.
    void stop();

    // The attribute tests of an opened file, read from its fd; an unreadable attribute counts as absent.
    static bool isSparseFile(int fd);
    static bool isReadOnlyFile(int fd);

private:
    struct PendingEvent
    {
        platform::UniqueFd fd;
        platform::UniqueFd pidfd;
        pid_t pid = 0;
        std::uint64_t mask = 0;
    };
    struct Registration
    {
        std::vector<std::string> rootPaths;
        // Resolved once when set: the placeholders' paths are the kernel's, without links.
        std::vector<std::string> storePaths;
    };

    void readEvents();
    void dispatch(PendingEvent event);
    void work();
    void decide(PendingEvent& event);
    void respond(int eventFd, bool allow);
    void updateMarks();
    void logRefusal(const std::string& path, const std::string& program, const std::string& reason);

    YVAllowedExecutables allowed_;
    unsigned workerCount_;
    Link link_;
    std::chrono::milliseconds fetchBound_;
    platform::UniqueFd group_;
    platform::UniqueFd wake_;
    bool preContent_ = false;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
    std::vector<std::thread> workers_;
    std::unique_ptr<YVHeldOpens> held_;

    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<PendingEvent> queue_;
    bool workersStop_ = false;

    mutable std::mutex mutex_;
    std::map<uid_t, Registration> registrations_;
    // Marked filesystems: device -> the path the mark was set through.
    std::map<dev_t, std::string> marks_;
    // Renames, creates and deletions on the same filesystems, reported after the fact.
    std::unique_ptr<YVFileOperationReports> reports_;

    std::mutex refusalMutex_;
    std::map<std::pair<std::string, std::string>, std::chrono::steady_clock::time_point> refusalLines_;
};
