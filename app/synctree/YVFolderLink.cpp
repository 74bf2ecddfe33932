/*
 * Manages the counted block behind a link: make() allocates it, retain() and release() adjust its
 * holders, and lock() asks its weak pointer for the folder.
 */
#include "app/synctree/YVFolderLink.h"


struct YVFolderLink::Block
{
    explicit Block(const std::shared_ptr<YVMergeFolder>& folder) : folder(folder) {}
    YVBlockHolders holders;
    const std::weak_ptr<YVMergeFolder> folder; // never changed, so read without a lock
};

YVFolderLink YVFolderLink::make(const std::shared_ptr<YVMergeFolder>& folder)
{
    if (!folder)
        return {};
    return YVFolderLink(std::make_unique<Block>(folder).release());
}

void YVFolderLink::retain(Block* block) noexcept
{
    block->holders.add();
}

// Once drop() returns true, `ending` deletes the block on leaving scope.
void YVFolderLink::release(Block* block) noexcept
{
    // make() handed the block out of its owner.
    if (block->holders.drop())
        const std::unique_ptr<Block> ending(block);
}

std::shared_ptr<YVMergeFolder> YVFolderLink::lock() const
{
    // One atomic step: the folder cannot die between check and use.
    return block_.get() ? block_.get()->folder.lock() : nullptr;
}
