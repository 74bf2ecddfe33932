#pragma once

#include <memory>
#include <string>

class YVMergeBase;
class YVMergeFile;

// Folder icons of tree nodes, over the file manager's folder-icon layer, and the permission calls the
// decision pass makes through the icon manager. Icons are set on the icon manager's own queue.
class YVFolderIconManager
{
public:
    // Picks the icon for the node's root kind and share state. The choice belongs to the file-manager
    // integration, which is not built yet: this does nothing and logs once. File nodes are ignored.
    static void setIconWithNode(const std::shared_ptr<YVMergeBase>& node);
    // The icon of a file node; the choice belongs to the file-manager integration: nothing is done yet.
    static void setFileIconWithNode(const std::shared_ptr<YVMergeBase>& node);
    // Takes the custom icon off the node's folder.
    static void removeIconWithNode(const std::shared_ptr<YVMergeBase>& node);
    // The same for a folder path, whatever node stands there.
    static void removeIconAtPath(const std::string& folderPath);
    // For a node that exists locally: shows the image "<iconName>.icns" as its folder's icon.
    static void setIconForNode(const std::shared_ptr<YVMergeBase>& node, const std::string& iconName);
    static void setIconToDefaultWithNode(const std::shared_ptr<YVMergeBase>& node);
    static void setReadAndWriteIcon(const std::shared_ptr<YVMergeBase>& node);
    static void setReadOnlyIcon(const std::shared_ptr<YVMergeBase>& node);
    static void shareFolderWithNode(const std::shared_ptr<YVMergeBase>& node);
    // Forward to the local permissions.
    static void setPermissionWithNode(const std::shared_ptr<YVMergeBase>& node);
    static void setPermissionForLockedFile(const std::shared_ptr<YVMergeFile>& file);
};
