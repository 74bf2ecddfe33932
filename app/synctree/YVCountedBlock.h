#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

// The count of a counted block's holders; the one who makes the block holds it.
struct YVBlockHolders
{
    void add() noexcept { count.fetch_add(1, std::memory_order_relaxed); }
    // Whether the caller was the last holder, who ends the block.
    bool drop() noexcept { return count.fetch_sub(1, std::memory_order_acq_rel) == 1; }

    std::atomic<std::uint32_t> count{1};
};

// A pointer to a block that counts its holders: copies share the block. `retain` adds a holder and
// `release` drops one (and ends the block after the last), so the block's type may be known only where
// those two are defined. Any thread may copy, read and drop its own copy.
template <typename Block, void (*retain)(Block*) noexcept, void (*release)(Block*) noexcept> class YVCountedBlock
{
public:
    YVCountedBlock() = default;
    // Takes over the maker's hold.
    explicit YVCountedBlock(Block* made) noexcept : block_(made) {}

    YVCountedBlock(const YVCountedBlock& other) noexcept : block_(other.block_)
    {
        if (block_)
            retain(block_);
    }
    YVCountedBlock(YVCountedBlock&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    YVCountedBlock& operator=(const YVCountedBlock& other) noexcept
    {
        YVCountedBlock copy(other);
        std::swap(block_, copy.block_);
        return *this;
    }
    YVCountedBlock& operator=(YVCountedBlock&& other) noexcept
    {
        YVCountedBlock taken(std::move(other));
        std::swap(block_, taken.block_);
        return *this;
    }
    ~YVCountedBlock()
    {
        if (block_)
            release(block_);
    }

    Block* get() const { return block_; }

private:
    Block* block_ = nullptr;
};
