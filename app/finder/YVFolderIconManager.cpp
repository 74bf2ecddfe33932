#include "app/finder/YVFolderIconManager.h"

#include "app/localfolder/YVPermissionHelper.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVMergeFile.h"
#include "platform/core/NoDestructor.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/filemanager/FolderIcon.h"

#include <atomic>

namespace {

constexpr const char* kDefaultIconName = "groupSubFolder";
constexpr const char* kReadOnlyIconName = "mac_read";
constexpr const char* kSharingIconName = "mac_sharing";

platform::DispatchQueue& iconQueue()
{
    static platform::NoDestructor<platform::DispatchQueuePtr> queue(
        platform::DispatchQueue::create("drive.foldericon.queue"));
    return **queue;
}

} // namespace

void YVFolderIconManager::setIconWithNode(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node || !node->isDir())
        return;
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
        YVLogInfo(YVLogCategoryTreeNode, "setIconWithNode: folder icon choice not installed, nothing done");
}

void YVFolderIconManager::setFileIconWithNode(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node || node->isDir())
        return;
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
        YVLogInfo(YVLogCategoryTreeNode, "setFileIconWithNode: file icon choice not installed, nothing done");
}

void YVFolderIconManager::removeIconWithNode(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node || !node->isExist(YVExistPosition::Local))
        return;
    if (const auto path = node->getFullPath(YVExistPosition::Local))
        removeIconAtPath(*path);
}

void YVFolderIconManager::removeIconAtPath(const std::string& folderPath)
{
    if (folderPath.empty())
        return;
    iconQueue().async([folder = folderPath] {
        const auto result = platform::filemanager::removeFolderIcon(folder);
        if (!result.reason.empty())
            YVLogInfo(YVLogCategoryTreeNode, "folder icon not removed from {}: {}", folder, result.reason);
    });
}

void YVFolderIconManager::setIconForNode(const std::shared_ptr<YVMergeBase>& node, const std::string& iconName)
{
    if (!node || !node->isExist(YVExistPosition::Local))
        return;
    const auto path = node->getFullPath(YVExistPosition::Local);
    if (!path || path->empty())
        return;
    iconQueue().async([folder = *path, image = iconName + ".icns"] {
        const auto result = platform::filemanager::setFolderIcon(folder, image);
        if (!result.applied)
            YVLogInfo(YVLogCategoryTreeNode, "folder icon {} not set on {}: {}", image, folder, result.reason);
    });
}

void YVFolderIconManager::setIconToDefaultWithNode(const std::shared_ptr<YVMergeBase>& node)
{
    setIconForNode(node, kDefaultIconName);
}

void YVFolderIconManager::setReadAndWriteIcon(const std::shared_ptr<YVMergeBase>& node)
{
    setIconForNode(node, kDefaultIconName);
}

void YVFolderIconManager::setReadOnlyIcon(const std::shared_ptr<YVMergeBase>& node)
{
    setIconForNode(node, kReadOnlyIconName);
}

void YVFolderIconManager::shareFolderWithNode(const std::shared_ptr<YVMergeBase>& node)
{
    setIconForNode(node, kSharingIconName);
}

void YVFolderIconManager::setPermissionWithNode(const std::shared_ptr<YVMergeBase>& node)
{
    YVPermissionHelper::setPermissionWithNode(node);
}

void YVFolderIconManager::setPermissionForLockedFile(const std::shared_ptr<YVMergeFile>& file)
{
    YVPermissionHelper::setReadOnlyPermissionForLockedFile(file);
}
