#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

namespace platform {

// Small blocks that live as long as the data they belong to (a tree's names and keys), kept in pages of
// their own rather than in the heap. Made while a sync's short-lived buffers come and go, such blocks would
// sit between those buffers' freed chunks and keep every page of them resident after the sync; here they
// are packed at their size rounded to 8 bytes, with no allocator header, and a page run whose blocks are
// all freed goes back to the system. Any thread may allocate and free; a block is freed with the size it
// was allocated with.
class BlockPool
{
public:
    // The largest block the pool keeps; larger ones belong to the heap.
    static constexpr std::size_t kLargest = 256;

    BlockPool() = default;
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;
    // Every block is freed by then.
    ~BlockPool();

    // The process's pool for long-lived small blocks.
    static BlockPool& shared();

    // A block of `size` bytes (1 to kLargest), aligned to 8; throws std::bad_alloc when no memory is left.
    void* allocate(std::size_t size);
    void free(void* block, std::size_t size) noexcept;

    // The bytes of the page runs the pool holds now (for tests and figures).
    std::size_t mappedBytes() const;

private:
    struct Run;
    static constexpr std::size_t kStep = 8;
    static constexpr std::size_t kClasses = kLargest / kStep;

    Run* newRun(std::size_t blockSize);
    void link(std::size_t sizeClass, Run* run) noexcept;
    void unlink(std::size_t sizeClass, Run* run) noexcept;

    mutable std::mutex mutex_;
    // Per size class, the runs that have room for one more block.
    std::array<Run*, kClasses> withRoom_{};
    std::size_t runs_ = 0;
};

// An allocator of the shared pool, for containers and std::allocate_shared of long-lived small objects;
// what is larger than the pool's blocks comes from the heap.
template <typename T> class BlockPoolAllocator
{
public:
    using value_type = T;

    BlockPoolAllocator() noexcept = default;
    template <typename U> BlockPoolAllocator(const BlockPoolAllocator<U>&) noexcept {}

    T* allocate(std::size_t count)
    {
        const std::size_t bytes = count * sizeof(T);
        if constexpr (alignof(T) <= 8) {
            if (bytes <= BlockPool::kLargest)
                return static_cast<T*>(BlockPool::shared().allocate(bytes));
        }
        return static_cast<T*>(::operator new(bytes, std::align_val_t(alignof(T))));
    }

    void deallocate(T* block, std::size_t count) noexcept
    {
        const std::size_t bytes = count * sizeof(T);
        if constexpr (alignof(T) <= 8) {
            if (bytes <= BlockPool::kLargest) {
                BlockPool::shared().free(block, bytes);
                return;
            }
        }
        ::operator delete(block, std::align_val_t(alignof(T)));
    }

    template <typename U> bool operator==(const BlockPoolAllocator<U>&) const noexcept { return true; }
};

} // namespace platform
