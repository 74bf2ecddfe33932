#include "system-extension/SESystemLog.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

using namespace yvtest;

namespace {

std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute, int second,
                                                int millis)
{
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&parts)) + std::chrono::milliseconds(millis);
}

// The log is process-wide: each test points it at its own folder and puts the clock back.
class GuardLogTest : public ::testing::Test
{
protected:
    void TearDown() override { SESystemLog::setClock({}); }
    TempDir folder_{"yvguardlog"};
};

} // namespace

// The calendar year around New Year (the week-based year would say 2025 on Dec 30 and 31, 2024, and
// 2020 on Jan 1, 2021), milliseconds after a colon, CR LF at the end.
TEST_F(GuardLogTest, LinesCarryTheCalendarYear)
{
    struct Case
    {
        std::chrono::system_clock::time_point time;
        const char* line;
    };
    const Case cases[] = {
        {localTime(2024, 12, 31, 23, 59, 59, 7), "2024-12-31 23:59:59:007: guard\r\n"},
        {localTime(2024, 12, 30, 8, 0, 0, 120), "2024-12-30 08:00:00:120: guard\r\n"},
        {localTime(2021, 1, 1, 0, 0, 1, 999), "2021-01-01 00:00:01:999: guard\r\n"},
    };
    for (const Case& item : cases)
        EXPECT_EQ(SESystemLog::formatLine(item.time, "guard"), item.line);

    ASSERT_TRUE(SESystemLog::setLogFolder((folder_ / "log").string()));
    SESystemLog::setClock([] { return localTime(2024, 12, 31, 12, 0, 0, 0); });
    SESystemLog::writeContent("one");
    SESystemLog::writeWarning("two\nlines");
    SESystemLog::writeError("three");
    EXPECT_EQ(readFile(folder_ / "log" / SESystemLog::kFileName),
              "2024-12-31 12:00:00:000: one\r\n2024-12-31 12:00:00:000: two\nlines\r\n"
              "2024-12-31 12:00:00:000: three\r\n");
    EXPECT_EQ(std::filesystem::status(folder_ / "log" / SESystemLog::kFileName).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms(0640));
}

// A link planted where the log file or its folder should be is never followed.
TEST_F(GuardLogTest, NeverFollowsALink)
{
    const auto victim = folder_ / "victim";
    writeFile(victim, "untouched");
    std::filesystem::create_directories(folder_ / "log");
    std::filesystem::create_symlink(victim, folder_ / "log" / SESystemLog::kFileName);
    ASSERT_TRUE(SESystemLog::setLogFolder((folder_ / "log").string()));
    SESystemLog::writeContent("through the link?");
    EXPECT_EQ(readFile(victim), "untouched");

    std::filesystem::create_directories(folder_ / "elsewhere");
    std::filesystem::create_directory_symlink(folder_ / "elsewhere", folder_ / "linked-log");
    EXPECT_FALSE(SESystemLog::setLogFolder((folder_ / "linked-log").string()));
    SESystemLog::writeContent("into the linked folder?");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "elsewhere" / SESystemLog::kFileName));
}

// A file of exactly 30 MiB stays; one byte more and it is moved aside before the next line.
TEST_F(GuardLogTest, RotatesOnceAboveThirtyMebibytes)
{
    const auto log = folder_ / "log" / SESystemLog::kFileName;
    ASSERT_TRUE(SESystemLog::setLogFolder((folder_ / "log").string()));
    SESystemLog::writeContent("first");
    std::filesystem::resize_file(log, SESystemLog::kRotateAbove);
    SESystemLog::writeContent("second");
    EXPECT_GT(std::filesystem::file_size(log), static_cast<std::uintmax_t>(SESystemLog::kRotateAbove));
    EXPECT_FALSE(std::filesystem::exists(log.string() + ".1"));
    SESystemLog::writeContent("third");
    ASSERT_TRUE(std::filesystem::exists(log.string() + ".1"));
    EXPECT_NE(readFile(log).find(": third\r\n"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(log), readFile(log).size());
    EXPECT_LT(std::filesystem::file_size(log), 100u);
}
