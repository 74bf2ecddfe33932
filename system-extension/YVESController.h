#pragma once

#include "platform/files/UniqueFd.h"
#include "system-extension/YVAllowedExecutables.h"
#include "system-extension/YVFileOperationReports.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// The guard's fanotify client: one permission group for the life of the process, a filesystem mark on
// each filesystem that holds a guarded path, one thread that reads the events and a small pool of
// workers that decide the opens of placeholders. Events of the daemon itself (its own log writes land on
// marked filesystems too) and of files that are no placeholder are answered on the reading thread at
// once; every event is decided from its fd alone, never by opening its path again.
//
// Threads: the reader owns the group's events; workers own nothing but the event they decide; the path
// lists and the marks sit behind `mutex_`, changed by setMonitorPath() from the listener's thread.
class YVESController
{
public:
    explicit YVESController(YVAllowedExecutables allowed, unsigned workers = 4);
    ~YVESController();
    YVESController(const YVESController&) = delete;
    YVESController& operator=(const YVESController&) = delete;

    // Creates the group (pre-content where the kernel has it) and starts the threads. False with the
    // reason (errno in `error`) when fanotify is not available.
    bool setupES(int& error);
    // The guarded paths: an empty list clears `rootPaths` and keeps `storePaths`, whose filesystems stay
    // marked so placeholders stay guarded after a logout.
    void setMonitorPath(const std::vector<std::string>& paths);
    std::vector<std::string> rootPaths() const;
    std::vector<std::string> storePaths() const;

    // The group exists (the counterpart of full disk access).
    bool checkFullDiskAccessPrivilege() const;
    // Marks are armed.
    bool checkEndpointSecurityLaunched() const;
    // Reads through fds opened earlier are ruled too (kernel 6.14+, filesystems that support it).
    bool preContentEvents() const { return preContent_; }

    // Removes the marks, answers what is queued, stops the threads and closes the group (the kernel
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

    void readEvents();
    void dispatch(PendingEvent event);
    void work();
    void respond(int eventFd, bool allow);
    void updateMarks();

    YVAllowedExecutables allowed_;
    unsigned workerCount_;
    platform::UniqueFd group_;
    platform::UniqueFd wake_;
    bool preContent_ = false;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
    std::vector<std::thread> workers_;

    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<PendingEvent> queue_;
    bool workersStop_ = false;

    mutable std::mutex mutex_;
    std::vector<std::string> rootPaths_;
    std::vector<std::string> storePaths_;
    // Marked filesystems: device -> the path the mark was set through.
    std::map<dev_t, std::string> marks_;
    // Renames, creates and deletions on the same filesystems, reported after the fact.
    std::unique_ptr<YVFileOperationReports> reports_;
};
