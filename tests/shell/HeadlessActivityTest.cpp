// The headless program's lines in words: the rate limit with its count, and names that cannot steer a terminal.
#include "app/shell/YVHeadlessActivity.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Clock = YVHeadlessActivity::Clock;

TEST(HeadlessActivity, AFewLinesASecondAndACountForTheRest)
{
    std::vector<std::string> lines;
    YVHeadlessActivity activity([&](const std::string& line) { lines.push_back(line); });
    const auto start = Clock::now();
    for (int i = 0; i < 12; ++i)
        activity.taskEnded(1, "/My Drive.localized/f" + std::to_string(i), false, true, start);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "went up: /My Drive.localized/f0");
    activity.flush(start + std::chrono::milliseconds(500));
    EXPECT_EQ(lines.size(), 5u);
    activity.flush(start + std::chrono::seconds(1));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[5], "... and 7 more");
    // The next second starts afresh; jobs nobody sees say nothing; a failure says so.
    activity.taskEnded(2, "/My Drive.localized/a", false, true, start + std::chrono::seconds(2));
    activity.taskEnded(31, "/My Drive.localized/b", true, true, start + std::chrono::seconds(2));
    activity.taskEnded(3, "/My Drive.localized/c", false, false, start + std::chrono::seconds(2));
    activity.taskEnded(13, "/My Drive.localized/d", false, true, start + std::chrono::seconds(2));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[6], "came down: /My Drive.localized/a");
    EXPECT_EQ(lines[7], "not synced yet (deleted on the server): /My Drive.localized/c");
    // A keep-local task of a file whose content is here already says what it did, not that it came down.
    EXPECT_EQ(lines[8], "kept local: /My Drive.localized/d");
}

TEST(HeadlessActivity, AnItemThatCannotBeSyncedIsSaidOnceWithItsReason)
{
    std::vector<std::string> lines;
    YVHeadlessActivity activity([&](const std::string& line) { lines.push_back(line); });
    const auto start = Clock::now();
    const std::string twin = "/My Drive.localized/cafe\xcc\x81.txt";
    const std::string reason = "Another item here already has this name (in another spelling).";
    // Each pass records the failed item again: the run says it once, and again only for another reason.
    activity.itemFailed(twin, reason, start);
    activity.itemFailed(twin, reason, start);
    activity.itemFailed(twin, "The file name is too long.", start);
    activity.itemFailed("/My Drive.localized/a\nb", reason, start);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "not synced (Another item here already has this name (in another spelling)): " + twin);
    EXPECT_EQ(lines[1], "not synced (The file name is too long): " + twin);
    EXPECT_EQ(lines[2], "not synced (Another item here already has this name (in another spelling)): "
                        "/My Drive.localized/a\\nb");
}

TEST(HeadlessActivity, NamesAreShownEscaped)
{
    struct Case
    {
        std::string name;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"plain.txt", "plain.txt"},
        {"line\nbreak", "line\\nbreak"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"bell\a and del\x7f", "bell\\x07 and del\\x7f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"c1 \xc2\x9b control", "c1 \\xc2\\x9b control"},
        {"broken \xff utf", "broken \\xff utf"},
        {"surrogate \xed\xa0\x80 half", "surrogate \\xed\\xa0\\x80 half"},
        {"overlong \xe0\x80\xaf slash", "overlong \\xe0\\x80\\xaf slash"},
        {"back\\slash", "back\\\\slash"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(YVHeadlessActivity::escaped(c.name), c.shown) << c.shown;
}

} // namespace
