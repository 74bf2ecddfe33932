#include "app/finder/YVFolderIconManager.h"

#include "app/finder/YVFileOperation.h"
#include "app/foundation/YVRootFolderWriteAccess.h"
#include "app/localfolder/YVPermissionHelper.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVMergeExtension.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVServerValue.h"
#include "platform/core/NoDestructor.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/filemanager/FolderIcon.h"

#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <utility>

namespace {

constexpr const char* kIconQueueLabel = "yorvi.finder.icon.update";
// A write waits at most this long for its turn on the icon queue.
constexpr std::chrono::seconds kIconWriteBound{10};

// The history window's type name of each icon; any other folder is a "Folder".
constexpr std::array<std::pair<std::string_view, const char*>, 7> kIconTypeNames = {{
    {YVFolderIconManager::kGroupRootFolderIcon, "GroupFolder"},
    {YVFolderIconManager::kSharingIcon, "SharingFolder"},
    {YVFolderIconManager::kOutsideIcon, "ExternalFolder"},
    {YVFolderIconManager::kReadIcon, "ReadOnlyFolder"},
    {YVFolderIconManager::kEditIcon, "EditableFolder"},
    {YVFolderIconManager::kPermissionIcon, "PermissionFolder"},
    {YVFolderIconManager::kPublicIcon, "PublicFolder"},
}};
constexpr const char* kPlainFolderTypeName = "Folder";

// The member share of the node, when it has one.
const YVFileMemberShare* memberShareOf(const YVFileSharedProperty* property)
{
    return property && property->memberShare() ? &*property->memberShare() : nullptr;
}

// The permission id read as an integer (its leading digits); 0 when there is none.
std::int64_t permissionIdOf(const YVFileMemberShare* member)
{
    if (!member || !member->permissionId())
        return 0;
    const nlohmann::json id = *member->permissionId();
    return YVServerValue::integerValue(&id);
}

// Role "M" or "S": the user manages the share's permissions.
bool managesPermissions(const YVMergeBase& node)
{
    const auto extension = node.extension();
    return extension && extension->indentity() != 2;
}

bool existsLocally(const YVMergeBase& node)
{
    return node.isExist(YVExistPosition::Local);
}

// The server path's components, "/" counted as the first one as the server's paths are read.
std::size_t serverPathComponentCount(const YVMergeBase& node)
{
    std::string path = node.getFullPath(YVExistPosition::Server).value_or("");
    if (!path.starts_with('/'))
        path.insert(path.begin(), '/');
    std::size_t count = 1;
    for (std::size_t at = 1; at < path.size();) {
        const std::size_t slash = path.find('/', at);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > at)
            ++count;
        at = end + 1;
    }
    return count;
}

// Runs the file manager's write for one path; true when it took. The metadata store would keep an icon for a
// path where nothing is (and show it on whatever comes there later): only items that exist get one.
bool writeIcon(const std::optional<std::string>& imagePath, const std::string& path)
{
    std::error_code missing;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, missing))) {
        if (imagePath)
            YVLogInfo(YVLogCategoryTreeNode, "icon {} not set on {}: nothing there", *imagePath, path);
        return false;
    }
    // A read-only folder takes no ".directory" file: a root folder's write bit is lifted for it, and only when
    // that file must change. The metadata is kept in the user's store; a lift at every start would move the
    // root folders' change time each time, and with it the next scan's memo.
    const auto result = YVRootFolderWriteAccess::withWriteAccessOfItem(
        path, [&] { return !platform::filemanager::directoryFileIsCurrent(path, imagePath); },
        [&] {
            return imagePath ? platform::filemanager::setFolderIcon(path, *imagePath)
                             : platform::filemanager::removeFolderIcon(path);
        });
    if (!result.applied)
        YVLogInfo(YVLogCategoryTreeNode, "icon {} not {} {}: {}", imagePath.value_or(""),
                  imagePath ? "set on" : "removed from", path, result.reason);
    return result.applied;
}

} // namespace

YVFolderIconManager::YVFolderIconManager() : iconQueue_(platform::DispatchQueue::create(kIconQueueLabel)) {}

YVFolderIconManager::~YVFolderIconManager() = default;

YVFolderIconManager& YVFolderIconManager::sharedInstance()
{
    static platform::NoDestructor<YVFolderIconManager> instance;
    return *instance;
}

// ---- Icon names

std::optional<std::string> YVFolderIconManager::customFolderIconOfPersonalFolder(const YVMergeBase& folder)
{
    if (!existsLocally(folder))
        return std::nullopt;
    const auto* asFolder = dynamic_cast<const YVMergeFolder*>(&folder);
    return asFolder && asFolder->isMySharedRootFolder() ? kSharingIcon : "";
}

std::optional<std::string> YVFolderIconManager::customFolderIconOfSharedFolder(const YVMergeBase& folder)
{
    if (!existsLocally(folder))
        return std::nullopt;
    // Only the shared folders themselves, two names below "/", show the read-only mark.
    constexpr std::size_t kSharedFolderDepth = 3;
    if (serverPathComponentCount(folder) != kSharedFolderDepth)
        return "";
    const auto property = folder.sharePropery();
    const auto* member = memberShareOf(property.get());
    return member && member->isReadOnly() ? kReadIcon : "";
}

std::optional<std::string> YVFolderIconManager::customFolderIconOfGroupFolder(const YVMergeBase& folder)
{
    if (folder.isGroupRoot())
        return kGroupRootFolderIcon;
    const auto parent = folder.parent();
    const auto extension = folder.extension();
    if (parent && parent->isGroupRoot() && extension && extension->isExternalGroup())
        return kOutsideIcon;
    if (!existsLocally(folder))
        return std::nullopt;
    const auto property = folder.sharePropery();
    const auto* member = memberShareOf(property.get());
    if (permissionIdOf(member) <= 0)
        return "";
    if (member->isReadOnly())
        return kReadIcon;
    if (!member->isRoot())
        return "";
    return managesPermissions(folder) ? kPermissionIcon : kEditIcon;
}

std::optional<std::string> YVFolderIconManager::customFolderIconOfPublicFolder(const YVMergeBase& folder)
{
    if (folder.isPublicRoot())
        return kPublicIcon;
    if (!existsLocally(folder))
        return std::nullopt;
    const auto property = folder.sharePropery();
    const auto* member = memberShareOf(property.get());
    if (permissionIdOf(member) <= 0 || !member->isRoot())
        return "";
    if (managesPermissions(folder))
        return kPermissionIcon;
    if (member->isEditable())
        return kEditIcon;
    return member->isReadOnly() ? kReadIcon : "";
}

std::optional<std::string> YVFolderIconManager::iconNameOfFolder(const YVMergeBase& folder)
{
    switch (folder.syncType()) {
    case YVSyncTarget::Personal:
        return customFolderIconOfPersonalFolder(folder);
    case YVSyncTarget::Share:
        return customFolderIconOfSharedFolder(folder);
    case YVSyncTarget::Group:
        return customFolderIconOfGroupFolder(folder);
    default:
        return customFolderIconOfPublicFolder(folder);
    }
}

std::optional<std::string> YVFolderIconManager::getIconTypeWithNode(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node || !node->isDir())
        return std::nullopt;
    const std::string icon = iconNameOfFolder(*node).value_or("");
    for (const auto& [name, typeName] : kIconTypeNames)
        if (name == icon)
            return typeName;
    return kPlainFolderTypeName;
}

// ---- Writing

bool YVFolderIconManager::setIconWithImage(const std::optional<std::string>& imagePath, const std::string& path)
{
    if (path.empty())
        return false;
    bool written = false;
    const bool ran = sharedInstance().iconQueue().sync([&] { written = writeIcon(imagePath, path); }, kIconWriteBound);
    if (!ran)
        YVLogError(YVLogCategoryTreeNode, "icon of {} not written: the icon queue was busy for {} s", path,
                   kIconWriteBound.count());
    return ran && written;
}

void YVFolderIconManager::setIconWithNode(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node || !node->isDir())
        return;
    const auto path = node->getFullPath(YVExistPosition::Local);
    if (!path || path->empty())
        return;
    const auto icon = iconNameOfFolder(*node);
    // An unknown name has been logged by the image lookup: the folder shows no custom icon then.
    const auto image = icon && !icon->empty() ? YVFileOperation::imagePath(*icon) : std::nullopt;
    setIconWithImage(image, *path);
}

void YVFolderIconManager::setFileIconWithNode(const std::shared_ptr<YVMergeBase>& node)
{
    const auto file = std::dynamic_pointer_cast<YVMergeFile>(node);
    if (!file || file->virusType() == 0)
        return;
    const auto path = file->getFullPath(YVExistPosition::Local);
    if (!path || path->empty())
        return;
    if (const auto image = YVFileOperation::imagePath(kVirusIcon))
        setIconWithImage(image, *path);
}

void YVFolderIconManager::setIconForNode(const std::shared_ptr<YVMergeBase>& node, const std::string& iconName)
{
    if (!node || !node->isExist(YVExistPosition::Local))
        return;
    const auto path = node->getFullPath(YVExistPosition::Local);
    if (!path || path->empty())
        return;
    if (const auto image = YVFileOperation::imagePath(iconName))
        setIconWithImage(image, *path);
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
    setIconWithImage(std::nullopt, folderPath);
}

void YVFolderIconManager::setIconToDefaultWithNode(const std::shared_ptr<YVMergeBase>& node)
{
    setIconForNode(node, kGroupSubFolderIcon);
}

void YVFolderIconManager::setReadAndWriteIcon(const std::shared_ptr<YVMergeBase>& node)
{
    setIconForNode(node, kGroupSubFolderIcon);
}

void YVFolderIconManager::setReadOnlyIcon(const std::shared_ptr<YVMergeBase>& node)
{
    setIconForNode(node, kReadIcon);
}

void YVFolderIconManager::shareFolderWithNode(const std::shared_ptr<YVMergeBase>& node)
{
    setIconForNode(node, kSharingIcon);
}

// ---- Permissions

void YVFolderIconManager::setPermissionWithNode(const std::shared_ptr<YVMergeBase>& node,
                                                std::optional<bool> permissionRecord)
{
    YVPermissionHelper::setPermissionWithNode(node, permissionRecord);
}

void YVFolderIconManager::setPermissionForLockedFile(const std::shared_ptr<YVMergeFile>& file)
{
    YVPermissionHelper::setReadOnlyPermissionForLockedFile(file);
}
