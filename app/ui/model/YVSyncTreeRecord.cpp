/*
 * Keeps ownership and parent pointers of tree records in step: clone rebuilds each loaded level
 * through setChildren, so the copied children point to their new parent and not to the source's.
 */
#include "app/ui/model/YVSyncTreeRecord.h"

void TreeRecord::setChildren(std::vector<std::unique_ptr<TreeRecord>> list)
{
    children = std::move(list);
    for (auto& child : children)
        child->parent = this;
    childrenLoaded = true;
}

std::unique_ptr<TreeRecord> TreeRecord::clone() const
{
    auto copy = std::make_unique<TreeRecord>();
    static_cast<TreeRecordFields&>(*copy) = *this;
    std::vector<std::unique_ptr<TreeRecord>> copiedChildren;
    copiedChildren.reserve(children.size());
    for (const auto& child : children)
        copiedChildren.push_back(child->clone());
    // Without this test an unloaded record would come out as loaded and empty, and the two mean
    // different things.
    if (childrenLoaded)
        copy->setChildren(std::move(copiedChildren));
    return copy;
}

int TreeRecord::indexOf(const TreeRecord* child) const
{
    for (size_t index = 0; index < children.size(); ++index) {
        if (children[index].get() == child)
            return static_cast<int>(index);
    }
    return -1;
}

std::string TreeRecord::shareFolderId() const
{
    return sharedFolderId.empty() ? memberShareFolderId : sharedFolderId;
}
