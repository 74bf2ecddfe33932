#include "platform/files/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

namespace platform {

FileLock::FileLock(const std::string& lockPath, std::chrono::milliseconds bound)
{
    fd_.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd_) {
        status_ = FileStatus::fromErrno(errno, "open lock file " + lockPath);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0)
            return;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            status_ = FileStatus::fromErrno(errno, "lock " + lockPath);
            fd_.reset();
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            status_ = FileStatus::failure(EWOULDBLOCK, "lock " + lockPath + ": still held by another process");
            fd_.reset();
            return;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

} // namespace platform
