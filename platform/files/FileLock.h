#pragma once

#include "platform/files/FileStatus.h"
#include "platform/files/UniqueFd.h"

#include <chrono>
#include <string>

namespace platform {

// An exclusive advisory lock (flock) on a lock file, held for the object's life. It serialises
// read-modify-write cycles of a file between processes (and between threads, since each lock opens its
// own descriptor; threads should still hold a mutex first so that they wait on it instead of polling). The
// lock file is created (0600) when missing and is never a symbolic link; its folder must exist. Waiting is
// bounded: after `bound` the lock is not taken and status() says so (EWOULDBLOCK); a bound of 0 tries once.
// A waiter queues in the kernel (on a thread of its own, which lets the lock go at once if it comes too late),
// so another process's threads taking turns at the lock cannot keep it out until the bound.
class FileLock
{
public:
    FileLock(const std::string& lockPath, std::chrono::milliseconds bound = std::chrono::seconds(5));
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool locked() const { return status_.ok(); }
    const FileStatus& status() const { return status_; }

private:
    bool waitBlocking(const std::string& lockPath, std::chrono::milliseconds bound);

    UniqueFd fd_;
    FileStatus status_;
};

} // namespace platform
