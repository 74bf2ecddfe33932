/*
 * Checks the text and category of the lines the library writes for its own diagnostics and for
 * console copies of records, and when they appear at all. Each output test puts a DiagnosticTap in
 * place first, logs, and then compares the captured lines.
 */
#include "VantorSDK/Core/VantorLocalLogger.h"
#include "VantorSDK/Core/VantorConstants.h"
#include "tests/VantorSDK/VantorTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(VantorLocalLoggerTest, ALibraryDiagnosticCarriesFileFunctionLineAndTheLevelMark)
{
    vantortest::DiagnosticTap tap;
    VantorLocalLogger::log(4, "/src/VantorSDK/Storage/VantorDataBase.cpp", "openDB", 12, 0, "open sqlite fail");
    const auto lines = tap.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The folder part of the path is cut off, and level 4 becomes the error mark.
    EXPECT_EQ(lines[0].text, " VantorDataBase.cpp openDB line:12 [❌ Error]:open sqlite fail");
    EXPECT_EQ(lines[0].category, VANTOR_OS_LOG_DUBUG_CATEGORY);
}

TEST(VantorLocalLoggerTest, LevelsBelowFourAppearOnlyWithDebugOutput)
{
    vantortest::DiagnosticTap tap;
    VantorDiagLog(2, "progress {}", 1);
    VantorDiagLog(3, "warning {}", 1);
    EXPECT_TRUE(tap.lines().empty());
    VantorAppLoggerSettings::setEnableDebug(true);
    VantorDiagLog(2, "progress {}", 2);
    const auto lines = tap.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The number itself is left open, since it would change with edits to this file.
    EXPECT_NE(lines[0].text.find("line:"), std::string::npos);
    EXPECT_NE(lines[0].text.find(" [ℹ️ Info]:progress 2"), std::string::npos);
}

TEST(VantorLocalLoggerTest, MarksOfEveryLevel)
{
    // Level 9 stands for a level without a mark and must give an empty text.
    const std::pair<unsigned, const char*> marks[] = {{1, "🔨 Debug"}, {2, "ℹ️ Info"}, {3, "⚠️ Warn"},
                                                      {4, "❌ Error"}, {5, "❌❌ Fatal"},    {9, ""}};
    for (const auto& [level, mark] : marks)
        EXPECT_EQ(VantorConsoleLogger::levelMark(level), mark) << level;
}

TEST(VantorLocalLoggerTest, AConsoleCopyOfARecordIsTheMarkAndTheMessageOnlyAndOffInReleaseWithoutDebug)
{
    vantortest::DiagnosticTap tap;
    VantorLocalLogger::log(2, "YVRemote", "user text");
#ifdef NDEBUG
    EXPECT_TRUE(tap.lines().empty()) << "record texts stay out of the journal of a normal run";
    VantorAppLoggerSettings::setEnableDebug(true);
    VantorLocalLogger::log(2, "YVRemote", "user text");
#endif
    // Either build has exactly one line here: without NDEBUG from the first call, with it from the
    // second, made after debug output was turned on.
    const auto lines = tap.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, " [ℹ️ Info]:user text");
    EXPECT_EQ(lines[0].category, "YVRemote");
}

} // namespace
