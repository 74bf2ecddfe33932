#include "app/synctree/YVFolderLink.h"

#include <atomic>
#include <cstdint>
#include <utility>

struct YVFolderLink::Block
{
    explicit Block(const std::shared_ptr<YVMergeFolder>& folder) : folder(folder) {}

    std::atomic<std::uint32_t> holders{1};
    const std::weak_ptr<YVMergeFolder> folder; // never changed, so read without a lock
};

YVFolderLink YVFolderLink::make(const std::shared_ptr<YVMergeFolder>& folder)
{
    if (!folder)
        return {};
    return YVFolderLink(std::make_unique<Block>(folder).release());
}

YVFolderLink::YVFolderLink(const YVFolderLink& other) noexcept : block_(other.block_)
{
    if (block_)
        block_->holders.fetch_add(1, std::memory_order_relaxed);
}

YVFolderLink::YVFolderLink(YVFolderLink&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}

YVFolderLink& YVFolderLink::operator=(const YVFolderLink& other) noexcept
{
    YVFolderLink copy(other);
    std::swap(block_, copy.block_);
    return *this;
}

YVFolderLink& YVFolderLink::operator=(YVFolderLink&& other) noexcept
{
    YVFolderLink taken(std::move(other));
    std::swap(block_, taken.block_);
    return *this;
}

YVFolderLink::~YVFolderLink()
{
    release();
}

void YVFolderLink::release() noexcept
{
    // The last holder ends the block, as make() handed it out of its owner.
    if (block_ && block_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
        const std::unique_ptr<Block> ending(block_);
    block_ = nullptr;
}

std::shared_ptr<YVMergeFolder> YVFolderLink::lock() const
{
    return block_ ? block_->folder.lock() : nullptr;
}
