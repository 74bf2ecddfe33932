/*
 * Creates, renews and swaps in the files that stand for content held elsewhere. The flag entry
 * point picks create, update or free space and then handles the open-with attribute. Creation goes
 * to a task; update and free space take a snapshot of the item, let a builder prepare the
 * replacement, run the caller's hook, check the item again and then rename. That second check
 * comes late because the item can change while the replacement is built. Free space also holds a
 * write lease across the check and the rename. The class itself keeps no state between calls.
 */
#include "app/localfolder/YVSparseFileManager.h"

#include "app/localfolder/YVCreateSparseFileTask.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/localfolder/YVOpenWithBridge.h"
#include "app/localfolder/YVPlaceholderBuilder.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVMergeBase.h"
#include "app/synctree/YVTreeNodeManger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

namespace {

// Nanoseconds count too: two writes within one second, at 10.1 s and 10.2 s, must not look like
// the same date.
bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The change time is compared as well because a program can write and then set the old
// modification time back; the change time still moves. A mere change of mode or attributes
// therefore also counts as a change.
bool unchanged(const struct stat& before, const struct stat& now)
{
    return before.st_ino == now.st_ino && before.st_dev == now.st_dev && before.st_size == now.st_size &&
           sameTime(before.st_mtim, now.st_mtim) && sameTime(before.st_ctim, now.st_ctim);
}

// Must run after the rename, since it works by path and would otherwise reach the file about to be
// replaced. A path without a tree node gets no mark.
void markIfReadOnly(const std::string& path)
{
    const auto node = YVTreeNodeManger::getTreeNodeWithPath(path);
    if (node && node->isReadOnly())
        YVFileTypeManager::setPath(path, true);
}

// A program that has the file open for a moment only (a file manager's preview, an indexer, a check
// whether it holds data) makes no claim on it: the lease is asked for this often, this far apart, before
// the file counts as in use.
constexpr int kLeaseAttempts = 10;
// Ten attempts have nine pauses between them, so a busy file holds up the calling thread for about
// 180 ms at most before it is given up.
constexpr auto kLeaseRetryPause = std::chrono::milliseconds(20);

// A file descriptor holding a write lease: while held, no other open of the file for writing can
// complete, and taking it fails while the file is open anywhere else. A lease break would be signalled
// with SIGURG, whose default is to be ignored, never with the terminating SIGIO.
class WriteLease
{
public:
    // The name is opened relative to the folder descriptor, so renaming the folder meanwhile does
    // not lead to another file. O_NONBLOCK keeps the open from hanging on a pipe. The signal is
    // chosen before the lease is taken, so no break can arrive with the default one.
    WriteLease(int folderFd, const std::string& name)
        : fd_(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC))
    {
        if (fd_ < 0 || ::fcntl(fd_, F_SETSIG, SIGURG) != 0)
            return;
        for (int attempt = 1; attempt <= kLeaseAttempts; ++attempt) {
            held_ = ::fcntl(fd_, F_SETLEASE, F_WRLCK) == 0;
            // EAGAIN means that the file is open elsewhere and may soon be closed; any other error
            // would not go away by waiting.
            if (held_ || errno != EAGAIN || attempt == kLeaseAttempts)
                return;
            std::this_thread::sleep_for(kLeaseRetryPause);
        }
    }
    // After a successful replace this descriptor still refers to the old file, which has lost its
    // name there; closing it lets the system release the data if nothing else refers to it.
    ~WriteLease()
    {
        if (held_)
            ::fcntl(fd_, F_SETLEASE, F_UNLCK);
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would unlock and close the same descriptor twice.
    WriteLease(const WriteLease&) = delete;
    WriteLease& operator=(const WriteLease&) = delete;

    bool held() const { return held_; }
    int fd() const { return fd_; }

private:
    int fd_;
    bool held_ = false;
};

} // namespace

// The size is not used for free space, which takes it from the file. Flags 10 (2 and 8) free the
// file and then set the attribute; flags 5 (4 and 1) update; flags 24 name no operation and fail.
bool YVSparseFileManager::operateSparseFileWith(std::int64_t flags, const std::string& path, std::uint64_t size,
                                                const YVPlaceholderHooks& hooks)
{
    bool done = false;
    if (flags & kUpdate)
        done = updateSparseFileWith(path, size, hooks);
    else if (flags & kCreate)
        done = createSparseFileWith(path, size, hooks);
    else if (flags & kFreeSpace)
        done = fileFreeSpaceWith(path, hooks);
    else
        return false;
    // The attribute is touched only after the file operation succeeded. If the attribute step then
    // fails, the answer is false although the file has already been changed.
    if (!done)
        return false;
    if (flags & kSetOpenWith)
        return YVOpenWithBridge::shared().pendingOpenWithAttribute(path);
    if (flags & kRemoveOpenWith)
        return YVOpenWithBridge::shared().removeOpenWithAttribute(path);
    return true;
}

bool YVSparseFileManager::createSparseFileWith(const std::string& path, std::uint64_t size,
                                               const YVPlaceholderHooks& hooks, const std::optional<timespec>& modified)
{
    // The marker is written before the placeholder appears under its name.
    return YVCreateSparseFileTask::taskWithPath(path, size).excute(hooks, modified);
}

bool YVSparseFileManager::updateSparseFileWith(const std::string& path, std::uint64_t size,
                                               const YVPlaceholderHooks& hooks, const std::optional<timespec>& modified)
{
    struct stat before
    {
    };
    if (::lstat(path.c_str(), &before) != 0) {
        // Only a missing item leads to a creation. Another error, such as a folder that may not be
        // searched, says nothing about what stands there.
        if (errno != ENOENT)
            return false;
        return createSparseFileWith(path, size, hooks, modified);
    }
    // errno is set after the log call, which may overwrite it.
    const auto keep = [&] {
        YVLogWarn(YVLogCategorySyncAction, "remove sparse file did failure,reason:{}", "not a placeholder, kept");
        errno = EEXIST;
        return false;
    };
    if (!S_ISREG(before.st_mode))
        return keep();
    {
        // An item that cannot be opened cannot be shown to be empty, so it is treated as content
        // and kept.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const bool placeholder = fd >= 0 && YVPlaceholderBuilder::isPlaceholderWithoutData(fd);
        if (fd >= 0)
            ::close(fd);
        if (!placeholder)
            return keep();
    }
    YVPlaceholderBuilder builder(path, hooks);
    if (!builder.build(static_cast<std::int64_t>(size), modified))
        return false;
    if (hooks.beforeRename && !hooks.beforeRename())
        return false;
    // Still the placeholder that was checked: a download meanwhile is kept.
    struct stat now
    {
    };
    // A vanished name also ends here, so an item deleted during the build is not brought back.
    if (::fstatat(builder.folderFd(), builder.name().c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_ino != before.st_ino || now.st_dev != before.st_dev)
        return keep();
    {
        // The same inode is not proof enough: data may have been written into the placeholder in
        // place, so its content is tested again.
        const int fd =
            ::openat(builder.folderFd(), builder.name().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const bool placeholder = fd >= 0 && YVPlaceholderBuilder::isPlaceholderWithoutData(fd);
        if (fd >= 0)
            ::close(fd);
        if (!placeholder)
            return keep();
    }
    if (!builder.replace())
        return false;
    markIfReadOnly(path);
    return true;
}

std::optional<std::error_code> YVSparseFileManager::removeFileIfExistWith(const std::string& path)
{
    // Removing a missing path is no error for the library, so it answers nothing, just like a
    // successful removal.
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error)
        return error;
    return std::nullopt;
}

bool YVSparseFileManager::fileFreeSpaceWith(const std::string& path, const YVPlaceholderHooks& hooks)
{
    return freeSpace(path, nullptr, hooks);
}

bool YVSparseFileManager::fileFreeSpaceWith(const std::string& path, const CheckedFile& checked,
                                            const YVPlaceholderHooks& hooks)
{
    return freeSpace(path, &checked, hooks);
}

// Shared by both public forms; a null checked means that the caller has no earlier facts to
// compare, and a missing path then gets a placeholder of size 0.
bool YVSparseFileManager::freeSpace(const std::string& path, const CheckedFile* checked,
                                    const YVPlaceholderHooks& hooks)
{
    struct stat before
    {
    };
    if (::lstat(path.c_str(), &before) != 0) {
        if (errno != ENOENT || checked)
            return false;
        YVLogWarn(YVLogCategoryStorageSence, "can't find the local file, which path is:{}", path);
        return createSparseFileWith(path, 0, hooks);
    }
    // Written since the caller looked at it: the user's change is kept.
    if (checked && (before.st_ino != checked->inode || before.st_size != checked->size ||
                    !sameTime(before.st_mtim, checked->modified))) {
        YVLogWarn(YVLogCategoryStorageSence, "file changed, kept: {}", path);
        return false;
    }
    if (!S_ISREG(before.st_mode)) {
        YVLogError(YVLogCategoryStorageSence, "remove the original file error: not a file: {}", path);
        return false;
    }
    YVPlaceholderBuilder builder(path, hooks);
    // The placeholder keeps the date of the content it stands for.
    if (!builder.build(before.st_size, before.st_mtim))
        return false;
    if (hooks.beforeRename && !hooks.beforeRename())
        return false;
    // The lease comes before the last comparison: a writer that finished earlier shows up in the
    // comparison, and a new one cannot get in before the rename. In the other order a write could
    // slip between the two and be lost.
    const WriteLease lease(builder.folderFd(), builder.name());
    if (!lease.held()) {
        YVLogWarn(YVLogCategoryStorageSence, "file is in use, kept: {}", path);
        return false;
    }
    struct stat now
    {
    };
    // Reads the leased descriptor, not the path, so the facts belong to the very file that is
    // protected. A file swapped in under the name since the snapshot differs in inode.
    if (::fstat(lease.fd(), &now) != 0 || !unchanged(before, now)) {
        YVLogWarn(YVLogCategoryStorageSence, "file changed, kept: {}", path);
        return false;
    }
    if (!builder.replace()) {
        YVLogError(YVLogCategoryStorageSence, "remove the original file error: {}", path);
        return false;
    }
    markIfReadOnly(path);
    return true;
}

bool YVSparseFileManager::isSparseFile(const std::string& path)
{
    return YVFileTypeManager::isSparseFileOf(path);
}

bool YVSparseFileManager::setFile(const std::string& path, int type)
{
    return YVFileTypeManager::setFile(path, type);
}

int YVSparseFileManager::getTypeOfFile(const std::string& path)
{
    return YVFileTypeManager::getTypeOfFile(path);
}
