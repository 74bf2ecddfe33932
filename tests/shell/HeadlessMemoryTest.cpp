// The headless program gives memory back once per stretch of work, after it has been quiet for a moment.
#include "app/shell/YVHeadlessMemory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Clock = YVHeadlessMemory::Clock;
using namespace std::chrono_literals;

TEST(HeadlessMemory, ReleasesOnceAfterEachQuietStretch)
{
    struct Turn
    {
        Clock::duration at;
        bool busy;
    };
    struct Case
    {
        std::string name;
        std::vector<Turn> turns;
        int releases;
    };
    const auto quiet = YVHeadlessMemory::kQuiet;
    const std::vector<Case> cases{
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
    };
    for (const auto& test : cases) {
        int releases = 0;
        YVHeadlessMemory memory([&] { ++releases; });
        const auto start = Clock::now();
        for (const auto& turn : test.turns)
            memory.turn(turn.busy, start + turn.at);
        EXPECT_EQ(releases, test.releases) << test.name;
    }
}

} // namespace
