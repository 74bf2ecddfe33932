/*
 * Removes placeholder files, singly or for a whole folder tree, and does the unlinking on a
 * concurrent queue. Both ways end in queueRemoval, which notes the file's inode, takes a slot and
 * hands over a block that checks the file again before unlinking it. The folder walk passes along
 * a semaphore that each block signals, and deleteAllSubSparseFile counts those signals to learn
 * when its own removals have run. The slots double as the idle test: when waitUntilIdle holds all
 * of them, no removal is running.
 */
#include "app/localfolder/YVCleanSparseFileHelper.h"

#include "app/engine/seam/YVCoreSyncController.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/localfolder/YVOpenWithBridge.h"
#include "app/localfolder/YVPlaceholderBuilder.h"
#include "app/logging/YVLog.h"
#include "platform/core/NoDestructor.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Semaphore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>

namespace {

struct DirCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};

constexpr const char* kQueueLabel = "drive.sparsefileremoveQueue.com";
constexpr long kRemovalsAtOnce = 5;
constexpr auto kSlotBound = std::chrono::minutes(10);

bool engineStopped()
{
    return YVCoreSyncController::sharedInstance().isSyncEngineStoped();
}

// YES when the item at the path is still the placeholder with that inode.
bool isSamePlaceholder(const std::string& path, ino_t inode)
{
    // O_NOFOLLOW makes the open fail on a link put in the file's place, and O_NONBLOCK keeps it
    // from hanging on a FIFO. The checks then use the descriptor, so they all concern one and the
    // same item.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info
    {
    };
    const bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_ino == inode &&
                      YVPlaceholderBuilder::isPlaceholderWithoutData(fd);
    ::close(fd);
    return same;
}

} // namespace

YVCleanSparseFileHelper::YVCleanSparseFileHelper(YVPlaceholderHooks hooks)
    : hooks_(std::move(hooks)),
      queue_(platform::DispatchQueue::create(kQueueLabel, platform::DispatchQueue::Kind::Concurrent)),
      slots_(std::make_shared<platform::Semaphore>(kRemovalsAtOnce))
{
}

YVCleanSparseFileHelper::~YVCleanSparseFileHelper()
{
    // Each wait is bounded; a block that outlives it still has its own copy of the hooks and a
    // share of the slots.
    waitUntilIdle();
}

YVCleanSparseFileHelper& YVCleanSparseFileHelper::shareInstance()
{
    // Never destroyed: removals may still run while the process exits.
    static platform::NoDestructor<YVCleanSparseFileHelper> instance;
    return *instance;
}

void YVCleanSparseFileHelper::deleteSparseFile(const std::string& path)
{
    queueRemoval(path, nullptr);
}

bool YVCleanSparseFileHelper::queueRemoval(const std::string& path, const std::shared_ptr<platform::Semaphore>& done)
{
    if (path.empty())
        return false;
    struct stat info
    {
    };
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // The slot taken here is given back by the block, not by this function; a return added in
    // between would lose it for good.
    if (!slots_->wait(kSlotBound)) {
        YVLogError(YVLogCategorySyncAction, "placeholder removal not queued, removals busy: {}", path);
        return false;
    }
    queue_->async([path, inode = info.st_ino, slots = slots_, hooks = hooks_, done] {
        YVOpenWithBridge::shared().removeOpenWithAttribute(path);
        // A hook that answers false only skips the unlink. The signals below are still sent, else
        // the waiting callers would run into their time limit.
        const bool proceed = !hooks.beforeRename || hooks.beforeRename();
        if (proceed && isSamePlaceholder(path, inode))
            ::unlink(path.c_str());
        slots->signal();
        if (done)
            done->signal();
    });
    return true;
}

void YVCleanSparseFileHelper::deleteAllSubSparseFile(const std::string& folderPath)
{
    if (folderPath.empty() || engineStopped())
        return;
    const int folderFd = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0)
        return;
    std::string base = folderPath;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    // Starts at zero, so each wait below uses up the signal of one finished removal: three queued,
    // three waits.
    auto done = std::make_shared<platform::Semaphore>(0);
    const long queued = walk(folderFd, base, done);
    ::close(folderFd);
    for (long index = 0; index < queued; ++index) {
        if (!done->wait(kSlotBound)) {
            YVLogError(YVLogCategorySyncAction, "placeholder removals below {} still running", base);
            return;
        }
    }
}

long YVCleanSparseFileHelper::walk(int folderFd, const std::string& folderPath,
                                   const std::shared_ptr<platform::Semaphore>& done)
{
    long queued = 0;
    // fdopendir takes over the descriptor it is given and closedir closes it, so the listing uses
    // a duplicate and folderFd stays usable for fstatat and openat.
    const int listFd = ::dup(folderFd);
    if (listFd < 0)
        return queued;
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listFd));
    if (!dir) {
        ::close(listFd);
        return queued;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // The count so far is still returned, so that the caller waits for the removals already
        // queued.
        if (engineStopped())
            return queued;
        struct stat info
        {
        };
        if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const std::string childPath = folderPath + "/" + name;
        if (S_ISDIR(info.st_mode)) {
            const int childFd = ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (childFd < 0)
                continue;
            queued += walk(childFd, childPath, done);
            ::close(childFd);
            if (engineStopped())
                return queued;
        } else if (S_ISREG(info.st_mode) && YVFileTypeManager::isSparseFileOf(childPath)) {
            YVOpenWithBridge::shared().removeOpenWithAttribute(childPath);
            // A removal that was not queued never signals; counting it would make the caller wait
            // until the time limit.
            if (queueRemoval(childPath, done))
                ++queued;
        }
    }
    return queued;
}

bool YVCleanSparseFileHelper::waitUntilIdle()
{
    // Taking every slot means no removal runs; they are given back at once.
    long taken = 0;
    // When a slot does not come free in time, the loop ends early, the slots taken so far go back
    // and the answer is false.
    for (; taken < kRemovalsAtOnce; ++taken)
        if (!slots_->wait(kSlotBound))
            break;
    for (long index = 0; index < taken; ++index)
        slots_->signal();
    return taken == kRemovalsAtOnce;
}
