#include "platform/files/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// A blocking wait for the lock on a thread of its own, which the waiter may give up.
struct LockWait
{
    std::mutex mutex;
    std::condition_variable done;
    UniqueFd fd;
    bool finished = false;
    bool abandoned = false;
    int error = 0;
};

void waitForLock(const std::shared_ptr<LockWait>& wait)
{
    const int fd = wait->fd.get();
    int result = 0;
    do
        result = ::flock(fd, LOCK_EX);
    while (result != 0 && errno == EINTR);
    const int error = result == 0 ? 0 : errno;
    const std::lock_guard lock(wait->mutex);
    wait->finished = true;
    wait->error = error;
    // Taken after the waiter gave up: it goes again at once.
    if (wait->abandoned)
        wait->fd.reset();
    wait->done.notify_all();
}

} // namespace

FileLock::FileLock(const std::string& lockPath, std::chrono::milliseconds bound)
{
    fd_.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd_) {
        status_ = FileStatus::fromErrno(errno, "open lock file " + lockPath);
        return;
    }
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0)
        return;
    if (errno != EWOULDBLOCK && errno != EINTR) {
        status_ = FileStatus::fromErrno(errno, "lock " + lockPath);
        fd_.reset();
        return;
    }
    if (bound.count() > 0 && waitBlocking(lockPath, bound))
        return;
    if (status_.ok())
        status_ = FileStatus::failure(EWOULDBLOCK, "lock " + lockPath + ": still held by another process");
    fd_.reset();
}

// The wait is the kernel's, in its queue of waiters: another process whose threads hand the lock on to each
// other leaves it free only for moments, which polling finds by chance only and may miss until the bound.
bool FileLock::waitBlocking(const std::string& lockPath, std::chrono::milliseconds bound)
{
    auto wait = std::make_shared<LockWait>();
    wait->fd = std::move(fd_);
    std::thread(waitForLock, wait).detach();
    std::unique_lock lock(wait->mutex);
    if (!wait->done.wait_for(lock, bound, [&wait] { return wait->finished; })) {
        wait->abandoned = true;
        return false;
    }
    if (wait->error != 0) {
        status_ = FileStatus::fromErrno(wait->error, "lock " + lockPath);
        return false;
    }
    fd_ = std::move(wait->fd);
    return true;
}

} // namespace platform
