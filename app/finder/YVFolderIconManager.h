#pragma once

#include <memory>
#include <optional>
#include <string>

class YVMergeBase;
class YVMergeFile;
namespace platform {
class DispatchQueue;
template <typename T> class NoDestructor;
} // namespace platform

// Custom icons of the sync root's items in the file manager: the icon of a folder follows its root kind
// and its share (group root, roots the user shares, external groups, read-only, editable and managed
// shares, the shared-drive root), a file flagged as malicious shows the malware mark. The images are the
// application's (YVFileOperation::imagePath). Every write of the process goes through the one serial icon
// queue and the caller waits for it; the decisions run on the caller's thread.
class YVFolderIconManager
{
public:
    // The icon names, each an image of the application.
    static constexpr const char* kGroupRootFolderIcon = "groupRootFolder";
    static constexpr const char* kGroupSubFolderIcon = "groupSubFolder";
    static constexpr const char* kSharingIcon = "mac_sharing";
    static constexpr const char* kOutsideIcon = "mac_outside";
    static constexpr const char* kReadIcon = "mac_read";
    static constexpr const char* kEditIcon = "mac_edit";
    static constexpr const char* kPermissionIcon = "mac_permission";
    static constexpr const char* kPublicIcon = "mac_public";
    static constexpr const char* kVirusIcon = "virus";

    // The one instance; it owns the icon queue "yorvi.finder.icon.update".
    static YVFolderIconManager& sharedInstance();
    platform::DispatchQueue& iconQueue() { return *iconQueue_; }

    // Sets the icon of a folder node from its kind, or removes it when the folder gets none (files: nothing).
    static void setIconWithNode(const std::shared_ptr<YVMergeBase>& node);
    // The malware mark on a file node whose virus type is not 0 (others: nothing).
    static void setFileIconWithNode(const std::shared_ptr<YVMergeBase>& node);
    // The folder's type name for the history window ("GroupFolder", "SharingFolder", ..., "Folder");
    // nothing for a file.
    static std::optional<std::string> getIconTypeWithNode(const std::shared_ptr<YVMergeBase>& node);
    // The icon name a folder gets: an icon name, the empty text (no custom icon) or nothing (the folder
    // does not exist locally).
    static std::optional<std::string> iconNameOfFolder(const YVMergeBase& folder);
    static std::optional<std::string> customFolderIconOfPersonalFolder(const YVMergeBase& folder);
    static std::optional<std::string> customFolderIconOfSharedFolder(const YVMergeBase& folder);
    static std::optional<std::string> customFolderIconOfGroupFolder(const YVMergeBase& folder);
    static std::optional<std::string> customFolderIconOfPublicFolder(const YVMergeBase& folder);

    // For a node that exists locally: shows the named image as its icon.
    static void setIconForNode(const std::shared_ptr<YVMergeBase>& node, const std::string& iconName);
    // Writes the image file as the path's custom icon, or removes the custom icon for none. Waits for the
    // icon queue (inline when already on it); false when the write could not start in time or failed.
    static bool setIconWithImage(const std::optional<std::string>& imagePath, const std::string& path);
    static void setIconToDefaultWithNode(const std::shared_ptr<YVMergeBase>& node);
    static void setReadAndWriteIcon(const std::shared_ptr<YVMergeBase>& node);
    static void setReadOnlyIcon(const std::shared_ptr<YVMergeBase>& node);
    static void shareFolderWithNode(const std::shared_ptr<YVMergeBase>& node);
    // Takes the custom icon off the node's folder.
    static void removeIconWithNode(const std::shared_ptr<YVMergeBase>& node);
    // The same for a folder path, whatever node stands there.
    static void removeIconAtPath(const std::string& folderPath);

    // Forward to the local permissions.
    static void setPermissionWithNode(const std::shared_ptr<YVMergeBase>& node,
                                      std::optional<bool> permissionRecord = std::nullopt);
    static void setPermissionForLockedFile(const std::shared_ptr<YVMergeFile>& file);

    YVFolderIconManager(const YVFolderIconManager&) = delete;
    YVFolderIconManager& operator=(const YVFolderIconManager&) = delete;

private:
    YVFolderIconManager();
    ~YVFolderIconManager();
    friend class platform::NoDestructor<YVFolderIconManager>;

    std::shared_ptr<platform::DispatchQueue> iconQueue_;
};
