/*
 * Answers questions about an item by climbing towards the top of the tree and stopping at the
 * first ancestor that decides. The share test climbs by path text and looks up each parent in the
 * tree, so it begins one level above the given path. The other two follow parent() links and begin
 * with the node itself.
 */
#include "app/foundation/YVCommonTool.h"

#include "app/foundation/YVPathText.h"
#include "app/synctree/YVMergeExtension.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVTreeNodeManger.h"

// The tests of YVCommonTool that walk the merged tree: they stand on the tree's nodes, so they are built with
// them rather than with the foundation.

bool YVCommonTool::parentRootFolderIsShareWithPath(std::string_view localPath)
{
    std::string path(localPath);
    if (YVPathText::pathComponents(path).size() < 2)
        return false;
    while (true) {
        const std::string parentPath = YVPathText::deletingLastPathComponent(path);
        const auto folder = std::dynamic_pointer_cast<YVMergeFolder>(YVTreeNodeManger::getTreeNodeWithPath(parentPath));
        // A parent that the tree doesn't hold, or that isn't a folder, ends the climb with false,
        // even if a shared root lies higher up.
        if (!folder)
            return false;
        if (folder->isMySharedRootFolder())
            return true;
        if (YVPathText::pathComponents(parentPath).size() < 2)
            return false;
        path = parentPath;
    }
}

bool YVCommonTool::selfOrparentRootFolderIsSetPermission(const std::shared_ptr<YVMergeBase>& node)
{
    for (auto current = node; current; current = current->parent()) {
        const auto extension = current->extension();
        if (extension && extension->localIsSetPermission())
            return true;
    }
    return false;
}

std::optional<std::string> YVCommonTool::userRoleForPublicFolderNode(const std::shared_ptr<YVMergeBase>& node)
{
    // The nearest role wins: a role on the node itself hides one on its parent.
    for (auto current = node; current; current = current->parent()) {
        const auto extension = current->extension();
        if (extension && extension->pemraUserRole())
            return extension->pemraUserRole();
    }
    return std::nullopt;
}
