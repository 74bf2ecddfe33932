#pragma once

#include "app/synctree/YVCountedBlock.h"

#include <memory>

class YVMergeFolder;

// A weak reference to a folder that all the folder's children share: a child keeps one pointer to its
// folder's link instead of a weak pointer of its own (8 bytes a node instead of 16). The link counts its
// holders; once the folder is gone it answers null, like the weak pointer it holds. Copies share the link;
// any thread may copy, lock and drop its own copy.
class YVFolderLink
{
public:
    YVFolderLink() = default;
    // Nothing (no link) for a null folder.
    static YVFolderLink make(const std::shared_ptr<YVMergeFolder>& folder);

    // The folder while it lives; null after, or without a link.
    std::shared_ptr<YVMergeFolder> lock() const;
    bool empty() const { return block_.get() == nullptr; }

private:
    struct Block;
    explicit YVFolderLink(Block* block) : block_(block) {}
    static void retain(Block* block) noexcept;
    static void release(Block* block) noexcept;

    YVCountedBlock<Block, &retain, &release> block_;
};
