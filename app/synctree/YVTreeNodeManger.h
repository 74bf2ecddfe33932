#pragma once

#include "app/synctree/YVMergeBase.h"

#include <functional>
#include <memory>
#include <string>

// The path lookup of the merged tree. The tree that answers it is installed by whoever builds the tree;
// while none is installed (or the tree is not completely built) every lookup answers null.
class YVTreeNodeManger
{
public:
    using Lookup = std::function<std::shared_ptr<YVMergeBase>(const std::string& localPath)>;

    // The node of the merged tree for a local path, or null.
    static std::shared_ptr<YVMergeBase> getTreeNodeWithPath(const std::string& localPath);

    // Installs the lookup of the current tree; an empty function removes it.
    static void setLookup(Lookup lookup);
};
