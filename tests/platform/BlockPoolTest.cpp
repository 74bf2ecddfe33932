#include "platform/core/BlockPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <deque>
#include <vector>

namespace {

using platform::BlockPool;

struct Held
{
    unsigned char* bytes;
    std::size_t size;
    unsigned char mark;
};

void fill(Held& held)
{
    std::memset(held.bytes, held.mark, held.size);
}

bool intact(const Held& held)
{
    return std::all_of(held.bytes, held.bytes + held.size, [&](unsigned char b) { return b == held.mark; });
}

// Blocks of every size over many runs stay apart and keep their bytes while others come and go, and the
// runs whose blocks are all freed go back: what stays mapped is at most one run per size.
TEST(BlockPool, BlocksStayApartAndEmptyRunsGoBack)
{
    BlockPool pool;
    std::mt19937 random(47);
    std::vector<Held> held;
    for (int index = 0; index < 40000; ++index) {
        const std::size_t size = 1 + random() % BlockPool::kLargest;
        auto* bytes = static_cast<unsigned char*>(pool.allocate(size));
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % 8, 0u);
        held.push_back({bytes, size, static_cast<unsigned char>(index)});
        fill(held.back());
        // Every third block is freed at once, leaving holes the next blocks of its size take.
        if (index % 3 == 0) {
            const std::size_t victim = random() % held.size();
            ASSERT_TRUE(intact(held[victim]));
            pool.free(held[victim].bytes, held[victim].size);
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(victim));
        }
    }
    if (pool.mappedBytes() == 0)
        GTEST_SKIP(); // a sanitizer build hands every block to the heap
    EXPECT_GT(pool.mappedBytes(), 2 * 1024 * 1024u);
    std::shuffle(held.begin(), held.end(), random);
    for (const Held& block : held) {
        ASSERT_TRUE(intact(block));
        pool.free(block.bytes, block.size);
    }
    EXPECT_LE(pool.mappedBytes(), (BlockPool::kLargest / 8) * 64 * 1024u);
    // Still usable after everything went back.
    void* again = pool.allocate(24);
    std::memset(again, 1, 24);
    pool.free(again, 24);
}

// Threads allocate and free the same sizes at once; each block keeps what its thread wrote.
TEST(BlockPool, ThreadsShareThePool)
{
    BlockPool pool;
    std::vector<std::thread> threads;
    std::vector<int> faults(4, 0);
    for (int thread = 0; thread < 4; ++thread) {
        threads.emplace_back([&pool, &faults, thread] {
            std::deque<Held> held;
            for (int round = 0; round < 20000; ++round) {
                const std::size_t size = 16 + static_cast<std::size_t>(round % 5) * 8;
                held.push_back({static_cast<unsigned char*>(pool.allocate(size)), size,
                                static_cast<unsigned char>(thread * 50 + round % 50)});
                fill(held.back());
                if (round % 2 == 1) {
                    faults[thread] += intact(held.front()) ? 0 : 1;
                    pool.free(held.front().bytes, held.front().size);
                    held.pop_front();
                }
            }
            for (const Held& block : held) {
                faults[thread] += intact(block) ? 0 : 1;
                pool.free(block.bytes, block.size);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(faults, std::vector<int>(4, 0));
    EXPECT_LE(pool.mappedBytes(), 5 * 64 * 1024u);
}

} // namespace
