/*
 * Carries the read-only state of shares and locks over to the mode bits of local items. For a tree
 * node the parent's share decides first, then a lock held by another user, then the permission
 * flag left on the item. The flag tells an item restricted here from one that is read-only for
 * another reason, so an item without it keeps its mode under a writable parent. The mode changes
 * themselves all go through writePermissionOnPath.
 */
#include "app/localfolder/YVPermissionHelper.h"

#include "app/localfolder/YVFileExtraTool.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVTreeNodeManger.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// The process's file-creation mask, read without changing it; 022 when it cannot be read.
mode_t currentUmask()
{
    // umask(2) can only report the mask by setting a new one, which would briefly affect files
    // created by other threads, so the value is read from procfs.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // For "Umask:" followed by a tab and 0022, the parse starts after the six characters of
        // the label; strtoul skips the tab and reads octal 022.
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 022;
}

bool memberShareIsReadOnly(const std::shared_ptr<YVMergeBase>& node)
{
    const auto property = node ? node->sharePropery() : nullptr;
    return property && property->memberShare() && property->memberShare()->isReadOnly();
}

} // namespace

bool YVPermissionHelper::writePermissionOnPath(const std::string& path, bool isReadOnly)
{
    struct stat info
    {
    };
    int error = 0;
    if (::lstat(path.c_str(), &info) != 0) {
        error = errno;
    } else if (S_ISLNK(info.st_mode)) {
        error = ELOOP;
    } else {
        // With umask 022, mode 0644 becomes 0444 when read-only, and 0444 gets back only 0200,
        // giving 0644 again. With umask 002 the group's bit returns too: 0444 becomes 0664.
        const mode_t current = info.st_mode & 07777;
        // Others never get the write bit back.
        const mode_t mode = isReadOnly ? current & ~kWriteBits : current | (kWriteBits & ~currentUmask() & ~S_IWOTH);
        // AT_SYMLINK_NOFOLLOW covers a link that takes the item's place after the lstat() above;
        // its target is not changed.
        if (::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0)
            error = errno;
    }
    if (error != 0) {
        YVLogError(YVLogCategoryXattr, "change file readonly permission failed!\npath: {}\nerror: {}", path,
                   std::strerror(error));
        return false;
    }
    return true;
}

void YVPermissionHelper::setPermissionWithNode(const std::shared_ptr<YVMergeBase>& node,
                                               std::optional<bool> permissionRecord)
{
    if (node && node->isExist(YVExistPosition::Local) && node->storeState() != 1)
        excutePermissionWithNode(node, permissionRecord);
}

bool YVPermissionHelper::excutePermissionWithNode(const std::shared_ptr<YVMergeBase>& node,
                                                  std::optional<bool> permissionRecord)
{
    if (!node)
        return false;
    // The share of the parent folder decides, not the node's own. A node without a parent counts
    // as being under a writable one.
    const bool readOnlyShare = memberShareIsReadOnly(node->parent());
    // Without a record there is neither a lock by another user recorded nor anything to undo.
    if (!readOnlyShare && permissionRecord == false)
        return false;
    const auto path = node->getFullPath(YVExistPosition::Local);
    if (!path || path->empty())
        return false;
    if (readOnlyShare) {
        // The flag is handled before the write bits go, and in the undo below it is removed after
        // the attempt to bring them back.
        YVFileExtraTool::pendingExtraPermissionFlag(*path, true, false);
        return writePermissionOnPath(*path, true);
    }
    const auto file = std::dynamic_pointer_cast<YVMergeFile>(node);
    // The restriction belongs to the lock here, so the flag and mode stay as they are and the
    // answer is true without a mode change.
    if (file && file->isLocked() && YVFileExtraTool::isLockedByOther(*path))
        return true;
    if (YVFileExtraTool::getReadonlyPermissionInfo(*path)) {
        const bool changed = writePermissionOnPath(*path, false);
        YVFileExtraTool::removeExtraPermissionFlag(*path);
        return changed;
    }
    return false;
}

void YVPermissionHelper::setReadOnlyPermissionForLockedFile(const std::shared_ptr<YVMergeFile>& file)
{
    if (!file || !file->isLocked() || !file->isExist(YVExistPosition::Local))
        return;
    const auto path = file->getFullPath(YVExistPosition::Local);
    if (!path || path->empty())
        return;
    YVFileExtraTool::pendingExtraPermissionFlag(*path, true, true);
    writePermissionOnPath(*path, true);
}

bool YVPermissionHelper::pathNodeIsReadOnly(const std::string& path)
{
    // A path without a tree node answers false, the same as a writable share.
    std::shared_ptr<YVMergeBase> node = YVTreeNodeManger::getTreeNodeWithPath(path);
    if (!node)
        return false;
    if (!node->isDir())
        node = node->parent();
    return memberShareIsReadOnly(node);
}
