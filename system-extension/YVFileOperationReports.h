#pragma once

#include "platform/files/UniqueFd.h"
#include "system-extension/YVAllowedExecutables.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// The after-the-fact half of the guard: fanotify cannot refuse a rename, create or delete, so a
// notification group on the guarded filesystems reports the ones that break the sync root's rules, once
// they have happened. Refusals that matter are made elsewhere (the open rule, read-only folder modes);
// what is left is written to the guard's log with the acting program and "(after the fact)".
//
// Threads: one reader thread owns the group's events; the path lists and the filesystems' descriptors
// sit behind `mutex_`, changed from the listener's thread.
class YVFileOperationReports
{
public:
    enum class Kind { rename, create, remove };

    // One operation, as reported: `from` is the source (rename) or the item (create, delete), `to` the
    // rename's destination; `program` the acting executable.
    struct Operation
    {
        Kind kind = Kind::remove;
        std::string from;
        std::string to;
        std::string program;
    };

    explicit YVFileOperationReports(YVAllowedExecutables allowed);
    ~YVFileOperationReports();
    YVFileOperationReports(const YVFileOperationReports&) = delete;
    YVFileOperationReports& operator=(const YVFileOperationReports&) = delete;

    // Creates the group and starts the reader; false (logged) where the kernel cannot report renames
    // with their names (before 5.17).
    bool start();
    // The guarded paths and the filesystems to watch: (device, a path on it) pairs.
    void setPaths(const std::vector<std::string>& rootPaths, const std::vector<std::string>& storePaths,
                  const std::map<dev_t, std::string>& filesystems);
    void stop();

    // The log line an operation earns, or none; reads the moved item's marks where it now lies.
    static std::optional<std::string> reportLine(const Operation& operation, const std::vector<std::string>& rootPaths,
                                                 const std::vector<std::string>& storePaths);
    // `path` is `folder` or lies inside it (a plain prefix is not enough: "/x/Drive2" is not in "/x/Drive").
    static bool isInside(const std::string& path, const std::string& folder);
    // A freedesktop Trash's "files" folder: ".../Trash/files", ".../.Trash-<uid>/files", ".../.Trash/<uid>/files".
    static bool isTrashFolder(const std::string& folder);

private:
    struct Filesystem
    {
        platform::UniqueFd fd;
        std::string path;
        fsid_t fsid{};
    };

    void readEvents();
    void handle(const char* event, std::size_t length);
    // `fsid` is the event's filesystem id (the size of fsid_t).
    std::optional<std::string> resolve(const void* fsid, const void* handle, const char* name);

    YVAllowedExecutables allowed_;
    platform::UniqueFd group_;
    platform::UniqueFd wake_;
    std::atomic<bool> stopping_{false};
    std::thread reader_;

    mutable std::mutex mutex_;
    std::vector<std::string> rootPaths_;
    std::vector<std::string> storePaths_;
    std::map<dev_t, Filesystem> filesystems_;
    std::chrono::steady_clock::time_point lastUnresolved_{};
};
