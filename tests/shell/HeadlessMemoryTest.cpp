// The headless program gives memory back once per stretch of work, after it has been quiet for a moment.
#include "app/shell/YVHeadlessMemory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = YVHeadlessMemory::Clock;
using namespace std::chrono_literals;

// A turn of the main loop: when, whether tasks ran, and the process's CPU time so far.
struct Turn
{
    Clock::duration at;
    bool busy;
    std::chrono::milliseconds cpu{0};
};

struct TurnCase
{
    std::string name;
    std::vector<Turn> turns;
    int releases;
};

void expectReleases(const std::vector<TurnCase>& cases)
{
    for (const auto& test : cases) {
        int releases = 0;
        YVHeadlessMemory memory([&] { ++releases; });
        const auto start = Clock::now();
        for (const auto& turn : test.turns)
            memory.turn(turn.busy, start + turn.at, turn.cpu);
        EXPECT_EQ(releases, test.releases) << test.name;
    }
}

TEST(HeadlessMemory, ReleasesOnceAfterEachQuietStretch)
{
    const auto quiet = YVHeadlessMemory::kQuiet;
    expectReleases({
        {"the start-up counts as work", {{0s, false}, {quiet, false}}, 1},
        {"not before the quiet has lasted", {{0s, true}, {1s, false}, {1s + quiet - 1ms, false}}, 0},
        {"work in the quiet starts it again",
         {{0s, false}, {quiet - 1ms, true}, {quiet, false}, {2 * quiet - 1ms, false}},
         0},
        {"once per stretch, however long the quiet",
         {{0s, true}, {1s, false}, {1s + quiet, false}, {1s + 2 * quiet, false}, {1h, false}},
         1},
        {"each new stretch of work its own release",
         {{0s, true}, {1s, false}, {1s + quiet, false}, {10s, true}, {11s, false}, {11s + quiet, false}},
         2},
        {"never while work goes on", {{0s, true}, {10s, true}, {1h, true}}, 0},
    });
}

// Without a task the process still works while it uses the CPU (a pass that reads every record and finds nothing
// to do): the quiet, and the release, come after that.
TEST(HeadlessMemory, CountsTheProcessWorkingWhileItUsesTheCpu)
{
    const auto quiet = YVHeadlessMemory::kQuiet;
    expectReleases({
        {"a core used after the release is a stretch of work of its own",
         {{0s, false, 0ms},
          {quiet, false, 0ms},
          {10s, false, 0ms},
          {11s, false, 1000ms},
          {12s, false, 2000ms},
          {13s, false, 2000ms},
          {13s + quiet, false, 2000ms}},
         2},
        {"no release while the CPU works",
         {{0s, false, 0ms},
          {quiet, false, 0ms},
          {10s, false, 0ms},
          {11s, false, 900ms},
          {11s + quiet, false, 2700ms},
          {11s + 2 * quiet, false, 4500ms}},
         1},
        {"a little CPU now and then is quiet",
         {{0s, false, 0ms}, {quiet, false, 0ms}, {10s, false, 100ms}, {20s, false, 200ms}, {1h, false, 300ms}},
         1},
        {"the release's own CPU is no work",
         {{0s, false, 0ms}, {quiet, false, 0ms}, {quiet + 100ms, false, 90ms}, {2 * quiet + 200ms, false, 90ms}},
         1},
    });
}

// What a pass frees after the process went quiet, and after the release, brings another release once quiet
// again; only while the watch lasts, and only for as much as is worth a trim.
TEST(HeadlessMemory, MemoryFreedAfterTheReleaseBringsAnother)
{
    constexpr std::size_t MiB = 1024 * 1024;
    const auto quiet = YVHeadlessMemory::kQuiet;
    const auto watch = YVHeadlessMemory::kLateFreeWatch;
    const std::size_t worth = YVHeadlessMemory::kWorthTrimming;
    struct Step
    {
        Clock::duration at;
        std::size_t inUse;
    };
    struct Case
    {
        std::string name;
        std::vector<Step> steps;
        int releases;
    };
    // The watch looks at the heap once per look period: a fall shows at the first look after it, and the quiet
    // before the next release starts at the turn after that.
    const auto seen = quiet + YVHeadlessMemory::kLateFreeLookEvery;
    const auto nextLook = YVHeadlessMemory::kLateFreeLookEvery + 1s;
    const std::vector<Case> cases{
        {"nothing freed later", {{0s, 50 * MiB}, {quiet, 50 * MiB}, {seen, 50 * MiB}, {1min, 50 * MiB}}, 1},
        {"freed later, released again once quiet",
         {{0s, 50 * MiB},
          {quiet, 50 * MiB},
          {seen, 50 * MiB - worth},
          {seen + 1s, 30 * MiB},
          {seen + 1s + quiet, 30 * MiB}},
         2},
        {"less than is worth a trim",
         {{0s, 50 * MiB}, {quiet, 50 * MiB}, {seen, 50 * MiB - worth + 1}, {1min, 49 * MiB}},
         1},
        {"more in use is no fall", {{0s, 50 * MiB}, {quiet, 50 * MiB}, {seen, 80 * MiB}, {1min, 80 * MiB}}, 1},
        {"freed after the watch ended",
         {{0s, 50 * MiB}, {quiet, 50 * MiB}, {quiet + watch + 1s, 10 * MiB}, {quiet + watch + 10s, 10 * MiB}},
         1},
        {"each release watches from its own figure",
         {{0s, 50 * MiB},
          {quiet, 50 * MiB},
          {seen, 40 * MiB},
          {seen + 1s, 40 * MiB},
          {seen + 1s + quiet, 40 * MiB},
          {seen + 1s + quiet + nextLook, 39 * MiB},
          {seen + 1s + quiet + 2 * nextLook, 30 * MiB},
          {seen + 2s + quiet + 2 * nextLook, 30 * MiB},
          {seen + 2s + 2 * quiet + 2 * nextLook, 30 * MiB}},
         3},
    };
    for (const auto& test : cases) {
        int releases = 0;
        std::size_t inUse = 0;
        YVHeadlessMemory memory([&] { ++releases; }, [&] { return inUse; });
        const auto start = Clock::now();
        for (const auto& step : test.steps) {
            inUse = step.inUse;
            memory.turn(false, start + step.at, 0ms);
        }
        EXPECT_EQ(releases, test.releases) << test.name;
    }
}

// The main loop turns ten times a second while a request waits: the watch asks the allocator, which walks
// every arena, once in each look period, and still sees a fall within that period.
TEST(HeadlessMemory, WatchLooksAtTheHeapOncePerLookPeriod)
{
    constexpr std::size_t MiB = 1024 * 1024;
    const auto quiet = YVHeadlessMemory::kQuiet;
    int releases = 0;
    int looks = 0;
    std::size_t inUse = 50 * MiB;
    YVHeadlessMemory memory([&] { ++releases; },
                            [&] {
                                ++looks;
                                return inUse;
                            });
    const auto start = Clock::now();
    memory.turn(false, start, 0ms);
    memory.turn(false, start + quiet, 0ms);
    ASSERT_EQ(releases, 1);
    looks = 0;
    auto at = start + quiet;
    const auto period = YVHeadlessMemory::kLateFreeLookEvery;
    static_assert(YVHeadlessMemory::kLateFreeWatch >= 4 * YVHeadlessMemory::kLateFreeLookEvery);
    for (auto turned = 0ms; turned < 3 * period; turned += 100ms)
        memory.turn(false, at += 100ms, 0ms);
    EXPECT_GE(looks, 2);
    EXPECT_LE(looks, 4) << "turns for three look periods";
    inUse = 20 * MiB;
    const auto fell = at;
    while (releases == 1 && at - fell < 2 * period + quiet)
        memory.turn(false, at += 100ms, 0ms);
    EXPECT_EQ(releases, 2);
    EXPECT_LE(at - fell, YVHeadlessMemory::kLateFreeLookEvery + quiet + 100ms);
}

// A trim costs CPU in every thread: it is worth it only where free blocks may still hold resident pages.
TEST(HeadlessMemory, TrimsOnlyWhatMayBeResident)
{
    using Figures = platform::ProcessMemory::HeapFigures;
    constexpr std::size_t MiB = 1024 * 1024;
    struct Case
    {
        std::string name;
        Figures figures;
        std::size_t slackAfterTrim;
        std::size_t trimmable;
    };
    const std::vector<Case> cases{
        {"no more than the free blocks", {3 * MiB, 10 * MiB, 20 * MiB}, 0, 3 * MiB},
        {"no more than the resident memory beyond what is in use", {30 * MiB, 10 * MiB, 14 * MiB}, 0, 4 * MiB},
        {"free blocks already given back", {30 * MiB, 10 * MiB, 14 * MiB}, 4 * MiB, 0},
        {"what came back since the last trim", {30 * MiB, 10 * MiB, 19 * MiB}, 4 * MiB, 5 * MiB},
        {"less in use than resident is no underflow", {1 * MiB, 20 * MiB, 14 * MiB}, 0, 0},
        {"a smaller slack than after the last trim", {8 * MiB, 10 * MiB, 12 * MiB}, 4 * MiB, 0},
    };
    for (const auto& test : cases)
        EXPECT_EQ(YVHeadlessMemory::trimmable(test.figures, test.slackAfterTrim), test.trimmable) << test.name;
}

// The figures the decision rests on follow the real heap: freed pages count as worth a trim, and the trim gives
// them back while the blocks stay free.
TEST(HeadlessMemory, SeesFreedPagesUntilTrimmed)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for the C library's, whose heap this test reads";
#endif
    constexpr std::size_t blocks = 128;
    constexpr std::size_t blockSize = 64 * 1024;
    constexpr std::size_t freedBytes = blocks / 2 * blockSize;
    std::vector<std::unique_ptr<char[]>> held;
    for (std::size_t i = 0; i < blocks; ++i)
        held.push_back(std::make_unique<char[]>(blockSize));
    // Every other block stays, so the freed ones cannot go back with the heap's top alone.
    for (std::size_t i = 0; i < blocks; i += 2)
        held[i].reset();
    const auto freed = platform::ProcessMemory::heapFigures();
    EXPECT_GE(YVHeadlessMemory::trimmable(freed, 0), YVHeadlessMemory::kWorthTrimming);
    EXPECT_GE(platform::ProcessMemory::releaseFreePages(), freedBytes * 3 / 4);
    const auto trimmed = platform::ProcessMemory::heapFigures();
    EXPECT_GE(YVHeadlessMemory::slack(freed) - YVHeadlessMemory::slack(trimmed), freedBytes * 3 / 4);
    EXPECT_GE(trimmed.free, freedBytes) << "the blocks stay free, only their pages went back";
    EXPECT_LT(YVHeadlessMemory::trimmable(trimmed, YVHeadlessMemory::slack(trimmed)), YVHeadlessMemory::kWorthTrimming);
}

} // namespace
