#include "platform/core/BlockPool.h"

#include "platform/core/NoDestructor.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace platform {

namespace {

// Under a sanitizer every block is its own heap allocation, so the sanitizer checks its bounds and its leak
// scan reads the blocks' pointers (it scans the heap, not pages mapped here).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif
#else
constexpr bool kPooled = true;
#endif

// A run is mapped at a multiple of its own size, so a block finds its run by rounding its address down.
constexpr std::size_t kRunBytes = 64 * 1024;

void* mapAligned()
{
    // Twice the size, then the parts before and after the aligned run go back.
    void* mapped = ::mmap(nullptr, 2 * kRunBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kRunBytes - 1) & ~(kRunBytes - 1);
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    const std::uintptr_t tail = aligned + kRunBytes;
    const std::uintptr_t end = start + 2 * kRunBytes;
    if (end > tail)
        ::munmap(reinterpret_cast<void*>(tail), end - tail);
    return reinterpret_cast<void*>(aligned);
}

} // namespace

// The header at the start of a run; its blocks follow. A page of the run becomes resident only when a
// block on it is first handed out.
struct BlockPool::Run
{
    Run* previous = nullptr;
    Run* next = nullptr;
    void* freed = nullptr; // the freed blocks, each holding the next one's address
    std::uint32_t used = 0;
    std::uint32_t untouched; // offset of the first block never handed out
    std::uint32_t blockSize;
    bool hasRoom = true;

    explicit Run(std::size_t size) : untouched(kHeader), blockSize(static_cast<std::uint32_t>(size)) {}

    static constexpr std::uint32_t kHeader = 64;
    static_assert(kHeader >= 48, "the header fits before the first block");

    bool full() const { return !freed && untouched + blockSize > kRunBytes; }
    char* bytes() { return reinterpret_cast<char*>(this); }
};

BlockPool::~BlockPool()
{
    for (Run* first : withRoom_) {
        while (first) {
            Run* next = first->next;
            ::munmap(first, kRunBytes);
            first = next;
        }
    }
}

BlockPool& BlockPool::shared()
{
    // Blocks may still be freed while the process exits.
    static NoDestructor<BlockPool> pool;
    return *pool;
}

void* BlockPool::allocate(std::size_t size)
{
    if constexpr (!kPooled)
        return ::operator new(size);
    const std::size_t sizeClass = (size == 0 ? 0 : (size - 1) / kStep);
    std::lock_guard lock(mutex_);
    Run* run = withRoom_[sizeClass];
    if (!run) {
        run = newRun((sizeClass + 1) * kStep);
        link(sizeClass, run);
    }
    void* block = nullptr;
    if (run->freed) {
        block = run->freed;
        run->freed = *static_cast<void**>(block);
    } else {
        block = run->bytes() + run->untouched;
        run->untouched += run->blockSize;
    }
    ++run->used;
    if (run->full())
        unlink(sizeClass, run);
    return block;
}

void BlockPool::free(void* block, std::size_t size) noexcept
{
    if (!block)
        return;
    if constexpr (!kPooled) {
        ::operator delete(block);
        return;
    }
    const std::size_t sizeClass = (size == 0 ? 0 : (size - 1) / kStep);
    auto* run = reinterpret_cast<Run*>(reinterpret_cast<std::uintptr_t>(block) & ~(kRunBytes - 1));
    std::lock_guard lock(mutex_);
    *static_cast<void**>(block) = run->freed;
    run->freed = block;
    --run->used;
    if (!run->hasRoom)
        link(sizeClass, run);
    // An empty run goes back unless it is the class's only one with room (kept for the next block).
    if (run->used == 0 && (withRoom_[sizeClass] != run || run->next)) {
        unlink(sizeClass, run);
        --runs_;
        ::munmap(run, kRunBytes);
    }
}

std::size_t BlockPool::mappedBytes() const
{
    std::lock_guard lock(mutex_);
    return runs_ * kRunBytes;
}

BlockPool::Run* BlockPool::newRun(std::size_t blockSize)
{
    Run* run = new (mapAligned()) Run(blockSize);
    ++runs_;
    return run;
}

void BlockPool::link(std::size_t sizeClass, Run* run) noexcept
{
    run->previous = nullptr;
    run->next = withRoom_[sizeClass];
    if (run->next)
        run->next->previous = run;
    withRoom_[sizeClass] = run;
    run->hasRoom = true;
}

void BlockPool::unlink(std::size_t sizeClass, Run* run) noexcept
{
    if (run->previous)
        run->previous->next = run->next;
    else
        withRoom_[sizeClass] = run->next;
    if (run->next)
        run->next->previous = run->previous;
    run->previous = run->next = nullptr;
    run->hasRoom = false;
}

} // namespace platform
