/*
 * Checks how log lines are batched by category and level into records for a remote logger, and how
 * the process-wide logger is chosen and keeps its records. The batching tests use two manual
 * clocks: the shared one stamps each line, the other drives the flush timer. A batch therefore
 * leaves either when a test calls logToVantor or when it advances the timer clock. The later tests
 * go through the log functions and the shared batcher, whose state outlives a single test, so
 * their fixture empties it first.
 */
#include "app/logging/YVLogRecord.h"
#include "VantorSDK/Logger/VantorAppLogger.h"
#include "VantorSDK/Logger/VantorAppLoggerBuilder.h"
#include "VantorSDK/Logger/VantorMemoryLogger.h"
#include "app/logging/YVDriveLogMgr.h"
#include "app/logging/YVLog.h"
#include "tests/logging/LogTestSupport.h"
#include "tests/support/MemoryRemoteLogger.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {

using namespace yvtest;
using Record = VantorMemoryLogger::Record;

class YVLogRecordTest : public LogClockFixture
{
protected:
    std::shared_ptr<VantorMemoryLogger> logger = std::make_shared<VantorMemoryLogger>();
    // Separate from the fixture's shared clock: advancing that one changes the time stamps without
    // bringing the flush timer nearer. It is declared before the batcher, which takes it in its
    // initializer and is destroyed ahead of it.
    platform::ManualClock timerClock;
    YVLogRecord batcher{logger, timerClock};
};

// The stamps follow the shared clock: 45 ms at the start, 55 after the first advance, 65 after the
// second. The two level 1 lines share a record although a level 3 line came between them.
TEST_F(YVLogRecordTest, GroupsLinesByCategoryAndLevelWithinAWindow)
{
    batcher.addVantorLog("first", 1, "api result");
    clock.advance(std::chrono::milliseconds(10));
    batcher.addVantorLog("failed", 3, "api result");
    clock.advance(std::chrono::milliseconds(10));
    batcher.addVantorLog("second", 1, "api result");
    // A flush by hand has delivered its records by the time it returns, so they are read without
    // waiting.
    batcher.logToVantor();

    const auto records = logger->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, VantorLogLevel::Info);
    EXPECT_EQ(records[0].message, "2024-03-05 09:07:02.045 first\n2024-03-05 09:07:02.065 second\n");
    EXPECT_EQ(records[0].attributes, (VantorAttributes{{"errorCode", "api result"}}));
    EXPECT_EQ(records[1].level, VantorLogLevel::Error);
    EXPECT_EQ(records[1].message, "2024-03-05 09:07:02.055 failed\n");
    EXPECT_EQ(records[1].attributes, (VantorAttributes{{"errorCode", "api result"}}));

    // The next window starts empty and sends nothing.
    batcher.logToVantor();
    EXPECT_EQ(logger->records().size(), 2u);
}

TEST_F(YVLogRecordTest, LevelsMapToTheLoggerCalls)
{
    // One category at six levels: each level from 0 to 4 gets its own record, and 5 is the first
    // value out of range.
    for (uint64_t level = 0; level <= 5; ++level)
        batcher.addVantorLog("line", level, "DB");
    batcher.logToVantor();
    std::vector<VantorLogLevel> levels;
    for (const Record& record : logger->records())
        levels.push_back(record.level);
    // A level outside 0..4 is not sent.
    EXPECT_EQ(levels, (std::vector<VantorLogLevel>{VantorLogLevel::Debug, VantorLogLevel::Info, VantorLogLevel::Warn,
                                                   VantorLogLevel::Error, VantorLogLevel::Fatal}));
}

// The window opens with a batch's first line and closes 50 ms later; with nothing waiting, no timer runs.
TEST_F(YVLogRecordTest, TheTimerHandsTheBatchOverFiftyMillisecondsAfterItsFirstLine)
{
    EXPECT_EQ(timerClock.pendingCount(), 0u);
    batcher.addVantorLog("queued", 2, "notice");
    timerClock.advance(YVLogRecord::kFlushInterval / 2);
    // Added 25 ms into the window, this line must not start a second timer or restart the first.
    // After the next 25 ms the batch is due; a restarted window would still have 25 ms to run and
    // the wait below would fail.
    batcher.addVantorLog("joins the window", 2, "notice");
    EXPECT_EQ(timerClock.pendingCount(), 1u);
    timerClock.advance(YVLogRecord::kFlushInterval / 2);
    ASSERT_TRUE(waitFor([&] { return logger->records().size() == 1; }));
    EXPECT_EQ(logger->records()[0].level, VantorLogLevel::Warn);
    // The first timer has to be gone before the next line is added, so that this line opens a
    // window of its own.
    ASSERT_TRUE(waitFor([&] { return timerClock.pendingCount() == 0; }));

    batcher.addVantorLog("a later batch", 2, "notice");
    timerClock.advance(YVLogRecord::kFlushInterval);
    ASSERT_TRUE(waitFor([&] { return logger->records().size() == 2; }));
}

TEST_F(YVLogRecordTest, WithoutALoggerRecordsAreDiscarded)
{
    YVLogRecord noLogger(nullptr, timerClock);
    noLogger.addVantorLog("lost", 1, "DB");
    noLogger.logToVantor();
    EXPECT_EQ(noLogger.logger(), nullptr);
}

TEST(YVLogCategory, NamesOfTheTable)
{
    // The ids 0, 36 and -5 give the same name as 1, so an unknown id still yields a usable string.
    const std::pair<int, const char*> cases[] = {{0, "login"},  {1, "login"},      {36, "login"},
                                                 {-5, "login"}, {2, "build tree"}, {19, "api result"},
                                                 {24, "DB"},    {33, "abort!!!"},  {35, "zep"}};
    for (const auto& [id, name] : cases)
        EXPECT_STREQ(YVLogCategoryName(id), name) << id;
}

class YVLogFunctionsTest : public LogClockFixture
{
protected:
    TempDir dir{"yvlogfunctions"};

    void SetUp() override
    {
        LogClockFixture::SetUp();
        setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        YVDriveLogMgr::Settings settings;
        // The root is captured by value because the settings stay in place after this fixture and
        // its folder object are gone.
        settings.personalLogDirectory = [root = dir.path().string()] { return root + "/7"; };
        YVDriveLogMgr::setSettings(settings);
        // The remote logger lives as long as the process: hand on what earlier tests batched, then start
        // without their lines.
        YVLogRecord::shared().logToVantor();
        if (auto logger = yvtest::memoryRemoteLogger())
            logger->clear();
    }

    std::shared_ptr<VantorMemoryLogger> remote()
    {
        return yvtest::memoryRemoteLogger();
    }
};

TEST_F(YVLogFunctionsTest, LocalOnlyLinesNeverReachTheRemoteLogger)
{
    YVLogLocal(YVLogCategoryZep, "kept local");
    YVLogDebug(YVLogCategoryZep, "sent at debug");
    auto logger = remote();
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(logger->server(), YVLogRecord::defaultSettings().serverHost);
    // Nothing here flushes by hand, so the record arrives through the shared batcher's own timer.
    // The local line was logged first, so it would have been batched by now had it been passed on.
    ASSERT_TRUE(waitFor([&] { return !logger->records().empty(); }));
    for (const Record& record : logger->records()) {
        EXPECT_EQ(record.message.find("kept local"), std::string::npos);
        EXPECT_EQ(record.attributes.at("errorCode"), "zep");
    }
    EXPECT_NE(logger->records()[0].message.find("sent at debug"), std::string::npos);
    EXPECT_EQ(logger->records()[0].level, VantorLogLevel::Debug);
    EXPECT_EQ(VantorAppLogger::getLogger(), YVLogRecord::shared().logger());
}

TEST(VantorAppLogger, OneLoggerPerProcess)
{
    // This program installs a memory logger before main: every build answers it.
    const auto installed = yvtest::memoryRemoteLogger();
    ASSERT_NE(installed, nullptr);
    EXPECT_EQ(VantorAppLogger::getLogger(), installed);
    VantorAppLoggerBuilder first("first.example", "token", "1.0.0.1");
    EXPECT_EQ(first.storageSize(), 100);
    EXPECT_EQ(first.flushTimeInterval(), 5);
    EXPECT_EQ(first.flushOnceCount(), 50);
    // The setter returns the builder it was called on, which is why first reports mode 2
    // afterwards. The host given to a builder does not replace the installed logger's server, as
    // the last check shows.
    auto logger = first.setSessionMode(2).build();
    EXPECT_EQ(first.sessionMode(), 2u);
    EXPECT_EQ(logger, installed);
    VantorAppLoggerBuilder second("second.example", "token", "1.0.0.1");
    EXPECT_EQ(second.build(), logger);
    EXPECT_EQ(VantorAppLogger::getLogger(), logger);
    EXPECT_EQ(installed->server(), YVLogRecord::kServerHost);
}

TEST(VantorMemoryLogger, KeepsTheNewestRecordsWithSessionAttributes)
{
    // With room for two records, the third pushes out "one" and the dropped count becomes 1.
    VantorMemoryLogger logger("host", 2);
    logger.addAttribute("C_FaieldReason", int64_t{42});
    logger.setUserId("1001");
    logger.info("one", {});
    logger.warn("two", {{"errorCode", "DB"}});
    // A record's own attribute wins over the session attribute of the same name; "two" has none of
    // its own and carries the session's 42 as text.
    logger.error("three", {{"C_FaieldReason", "override"}});
    const auto records = logger.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(logger.droppedCount(), 1u);
    EXPECT_EQ(records[0].message, "two");
    EXPECT_EQ(records[0].attributes,
              (VantorAttributes{{"C_FaieldReason", "42"}, {"UserID", "1001"}, {"errorCode", "DB"}}));
    EXPECT_EQ(records[1].attributes.at("C_FaieldReason"), "override");
}

} // namespace
