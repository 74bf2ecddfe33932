/*
 * Drives the log manager from the first line to process exit: lines logged before a logger exists
 * are held, init() builds a logger for a folder and writes them out, and later lines go straight
 * to it. The tests read the day files back to check order, times, markers and which writer made a
 * record. A flush has to come before reading, except where the periodic flush or the exit is
 * itself under test. The last manager test starts a fresh process, because it needs a real exit.
 */
#include "app/logging/LogManager.h"
#include "app/logging/LogConfig.h"
#include "platform/process/ProcessRunner.h"
#include "tests/foundation/FreshProcess.h"
#include "tests/logging/LogTestSupport.h"
#include "tests/logging/reader/SlogReader.h"
#include "tests/support/TempDir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>

namespace {

using namespace yvtest;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

// These match spdlog's own level numbers, where 1 is debug.
constexpr int kInfo = 2;
constexpr int kError = 4;
constexpr int kCritical = 5;
// Stands in front of the time stamp on error lines. Info and debug lines have no marker, so their
// time comes first.
const std::string kErrorMarker = "\xF0\x9F\x98\xA1";
const std::string kCriticalMarker = "\xF0\x9F\xA4\xAC";

class LogManagerTest : public LogClockFixture
{
protected:
    TempDir dir{"yvlogmgr"};
    TestServerKey server = makeTestServerKey();
    LogManager manager;

    // Passing 1 for async selects the logger with a worker thread. Everything else stays equal
    // between tests, so the folder is what decides whether init() builds anew.
    LogConfig config(const fs::path& folder, int32_t async = 0)
    {
        return LogConfig(std::make_shared<std::string>(folder.string()), 0, async, 30, server.publicKeyHex, false, 0,
                         0);
    }

    std::vector<std::string> lines(const fs::path& folder)
    {
        // Lines may still sit in the sink's buffer, and the file would look incomplete without
        // this.
        manager.flush();
        return readSlogLines(folder / "yorvi_20240305.slog", server.privateKey);
    }

    // Tells writers apart. Each new logger brings a new key pair, so the key in the last record
    // changes exactly when the logger was built again. An empty file gives an all-zero key.
    EccPublicKey writerKeyOf(const fs::path& folder)
    {
        manager.flush();
        const SlogContents contents = readSlogFile(folder / "yorvi_20240305.slog", server.privateKey);
        return contents.records.empty() ? EccPublicKey{} : contents.records.back().clientPublicKey;
    }
};

TEST_F(LogManagerTest, LinesBeforeTheLoggerKeepTheirTimeAndOrder)
{
    manager.logLine(kInfo, "first", false);
    clock.advance(std::chrono::seconds(1));
    manager.logLine(kError, "second", false);
    // Moves on after both early lines. They must keep 02.045 and 03.045, the times of their own
    // calls, while "third" gets 04.545.
    clock.advance(milliseconds(1500));
    ASSERT_TRUE(manager.init(config(dir.path())));
    manager.logLine(kInfo, "third", false);

    EXPECT_EQ(lines(dir.path()), (std::vector<std::string>{
                                     "[2024-03-05 09:07:02.045]first\n",
                                     kErrorMarker + "[2024-03-05 09:07:03.045]second\n",
                                     "[2024-03-05 09:07:04.545]third\n",
                                 }));
}

TEST_F(LogManagerTest, MarkersAndTheDebugLevel)
{
    ASSERT_TRUE(manager.init(config(dir.path())));
    manager.logLine(kInfo, "info", false);
    manager.logLine(kError, "error", false);
    manager.logLine(kCritical, "critical", false);
    // Level 1 is dropped unless the last argument forces it through, as on the next line.
    manager.logLine(1, "debug dropped", false);
    manager.logLine(1, "debug forced", true);
    const std::string time = "[2024-03-05 09:07:02.045]";
    EXPECT_EQ(lines(dir.path()), (std::vector<std::string>{
                                     time + "info\n",
                                     kErrorMarker + time + "error\n",
                                     kCriticalMarker + time + "critical\n",
                                     time + "debug forced\n",
                                 }));
}

TEST_F(LogManagerTest, SameFolderBuildsOnceAndClearingRebuilds)
{
    ASSERT_TRUE(manager.init(config(dir.path())));
    manager.logLine(kInfo, "one", false);
    const EccPublicKey firstWriter = writerKeyOf(dir.path());

    // The folder is unchanged, so this succeeds without building anything and the writer's key
    // stays the same.
    ASSERT_TRUE(manager.init(config(dir.path())));
    manager.logLine(kInfo, "two", false);
    EXPECT_EQ(writerKeyOf(dir.path()), firstWriter);

    // Forgets the folder, so the next init() no longer recognises it and builds a new logger.
    manager.clearConfigPath();
    ASSERT_TRUE(manager.init(config(dir.path())));
    manager.logLine(kInfo, "three", false);
    EXPECT_NE(writerKeyOf(dir.path()), firstWriter);
    // Two writers have appended to one day file. It stays readable throughout because each record
    // names its own writer's key.
    EXPECT_EQ(lines(dir.path()).size(), 3u);
    EXPECT_EQ(manager.fileName(), "yorvi_20240305.slog");
}

// A default configuration enciphers for the log-collection side, which reads the lines back.
TEST_F(LogManagerTest, TheShippedKeyEnciphersForTheCollector)
{
    const LogConfig shipped;
    EXPECT_EQ(shipped.serverPublicKey, kLogServerPublicKey);
    ASSERT_TRUE(manager.init(
        LogConfig(std::make_shared<std::string>(dir.path().string()), 0, 0, 30, shipped.serverPublicKey, false, 0, 0)));
    manager.logLine(kInfo, "a default install", false);
    manager.flush();
    // Only the private half that belongs to the shipped public key can read this, so the check
    // fails if the two stop being a pair.
    EXPECT_EQ(readSlogLines(dir / "yorvi_20240305.slog", logCollectorPrivateKey()),
              std::vector<std::string>{"[2024-03-05 09:07:02.045]a default install\n"});
}

// A configured key that cannot be used falls back to plain lines, and says so once per start however often
// the logger is built again.
TEST_F(LogManagerTest, AnUnusableKeyWritesPlainLinesAndOneErrorLinePerStart)
{
    const auto unusable = [&](const fs::path& folder) {
        return LogConfig(std::make_shared<std::string>(folder.string()), 0, 0, 30, kOffCurveServerKey, false, 0, 0);
    };
    ASSERT_TRUE(manager.init(unusable(dir / "a")));
    manager.logLine(kInfo, "one", false);
    manager.clearConfigPath();
    // A second build for the same folder, followed by one for a new folder. Neither repeats the
    // error, which appears once, before "one".
    ASSERT_TRUE(manager.init(unusable(dir / "a")));
    manager.logLine(kInfo, "two", false);
    ASSERT_TRUE(manager.init(unusable(dir / "b")));
    manager.logLine(kInfo, "three", false);
    manager.flush();
    const std::string time = "[2024-03-05 09:07:02.045]";
    // Read as raw text, since no record was enciphered.
    EXPECT_EQ(readFile(dir / "a" / "yorvi_20240305.slog"),
              kErrorMarker + time +
                  "the log cipher's server key is not a usable key: the day files are written as plain text\n" + time +
                  "one\n" + time + "two\n");
    EXPECT_EQ(readFile(dir / "b" / "yorvi_20240305.slog"), time + "three\n");
}

TEST_F(LogManagerTest, ANewFolderMovesTheLog)
{
    ASSERT_TRUE(manager.init(config(dir / "a")));
    manager.logLine(kInfo, "in a", false);
    ASSERT_TRUE(manager.init(config(dir / "b")));
    manager.logLine(kInfo, "in b", false);
    // The line in a has to be on disk although the manager now logs to b.
    EXPECT_EQ(lines(dir / "a"), std::vector<std::string>{"[2024-03-05 09:07:02.045]in a\n"});
    EXPECT_EQ(lines(dir / "b"), std::vector<std::string>{"[2024-03-05 09:07:02.045]in b\n"});
}

TEST_F(LogManagerTest, OldFormatsAreRemovedWhenTheLoggerIsBuilt)
{
    // Accepted forms: a fraction of 3 to 10 digits, spaces, tabs or dashes before the time in
    // .mmap3 names, and host or viewer followed by 32 characters, which may be of either case or
    // an underscore.
    const std::vector<std::string> old = {
        "2021-03-04 10_20_30.123.mmap3",
        "2021-03-04-10_20_30.123_20210304.xlog",
        "2021-03-04-10_20_30_host_0123456789abcdef0123456789abcdef.xlog",
        "2021-03-04 -\t-10_20_30.1234567890.mmap3",
        "2021-03-04-10_20_30_viewer_0123456789ABCDEF_123456789abcdef.xlog",
    };
    // Near misses, each off by one detail, such as a fraction of 2 or 11 digits, a missing
    // separator, an extra ending, a seven-digit date, 31 characters instead of 32, or a dash among
    // them.
    const std::vector<std::string> kept = {"yorvi_20240301.slog",
                                           "notes.txt",
                                           "2021-03-04 10_20_30.12.mmap3",
                                           "2021-03-04 10_20_30.12345678901.mmap3",
                                           "2021-03-0410_20_30.123.mmap3",
                                           "2021-03-04 10_20_30.123.mmap3.bak",
                                           "2021-03-04 10_20_30.123_20210304.xlog",
                                           "2021-03-04-10_20_30.123_2021030.xlog",
                                           "2021-03-04-10_20_30_guest_0123456789abcdef0123456789abcdef.xlog",
                                           "2021-03-04-10_20_30_host_0123456789abcdef0123456789abcde.xlog",
                                           "2021-03-04-10_20_30_host_0123456789abcdef0123456789abcde-.xlog",
                                           "2021-3-04-10_20_30.123_20210304.xlog"};
    for (const auto& name : old)
        writeFile(dir / name, "x");
    for (const auto& name : kept)
        writeFile(dir / name, "x");
    ASSERT_TRUE(manager.init(config(dir.path())));
    for (const auto& name : old)
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const auto& name : kept)
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    const auto written = lines(dir.path());
    // A line for each file removed, in the folder's order.
    ASSERT_EQ(written.size(), old.size());
    // The order in which a folder lists its files is not fixed, so each line is looked for
    // anywhere in the log.
    for (const auto& name : old)
        EXPECT_NE(std::find(written.begin(), written.end(),
                            kErrorMarker + "[2024-03-05 09:07:02.045]remove file with filter= " + name + "\n"),
                  written.end())
            << name;
}

TEST_F(LogManagerTest, ConfiguredFolderLosesTrailingSlashes)
{
    // A path made only of slashes keeps one, since an empty result would no longer name the root.
    // A backslash at the end is removed as well, and an empty path stays empty.
    const std::pair<std::string, std::string> cases[] = {{"/a/b//", "/a/b"}, {"/", "/"}, {"//", "/"},
                                                         {"/a\\", "/a"},     {"a", "a"}, {"", ""}};
    for (const auto& [given, expected] : cases) {
        // The configuration trims the string it was given instead of a copy, so whoever shares the
        // pointer sees the change.
        auto shared = std::make_shared<std::string>(given);
        LogConfig config(shared, 0, 0, 30, server.publicKeyHex, false, 0, 0);
        EXPECT_EQ(*config.logDir, expected) << given;
        EXPECT_EQ(*shared, expected) << "changed in place: " << given;
    }
}

TEST_F(LogManagerTest, PendingLinesAreBoundedAndTheLossIsLogged)
{
    const size_t extra = 5;
    for (size_t i = 0; i < LogManager::kMaxPendingLines + extra; ++i)
        manager.logLine(kInfo, fmt::format("line {}", i), false);
    ASSERT_TRUE(manager.init(config(dir.path())));
    manager.logLine(kInfo, "after", false);

    const auto written = lines(dir.path());
    // The pending lines that were kept, plus the notice about the loss and the line logged after
    // init().
    ASSERT_EQ(written.size(), LogManager::kMaxPendingLines + 2);
    EXPECT_EQ(written[0],
              kErrorMarker + "[2024-03-05 09:07:02.045]5 log lines were dropped while the log was not ready\n");
    EXPECT_EQ(written[1], "[2024-03-05 09:07:02.045]line 5\n");
    // Numbering starts at 0, so the last pending line is the number of calls minus 1.
    EXPECT_EQ(written[written.size() - 2],
              fmt::format("[2024-03-05 09:07:02.045]line {}\n", LogManager::kMaxPendingLines + extra - 1));
    EXPECT_EQ(written.back(), "[2024-03-05 09:07:02.045]after\n");
}

TEST_F(LogManagerTest, AFailedBuildKeepsThePreviousLogger)
{
    ASSERT_TRUE(manager.init(config(dir / "good")));
    // A plain file in the middle of the path makes it impossible to create the folder below it.
    writeFile(dir / "blocked", "a file where a folder should be");
    EXPECT_FALSE(manager.init(config(dir / "blocked" / "logs")));
    manager.logLine(kInfo, "still here", false);
    const auto written = lines(dir / "good");
    ASSERT_EQ(written.size(), 2u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the message depends on the system and is left open.
    EXPECT_EQ(written[0].rfind(kErrorMarker + "[2024-03-05 09:07:02.045]Log init failed: ", 0), 0u) << written[0];
    EXPECT_EQ(written[1], "[2024-03-05 09:07:02.045]still here\n");
}

// A sink whose every write fails, as a full disk would.
class FailingSink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    int attempts = 0;

protected:
    // Throws as spdlog's file helpers do. The logger catches the exception and hands its text to
    // the error handler.
    void sink_it_(const spdlog::details::log_msg&) override
    {
        ++attempts;
        throw spdlog::spdlog_ex("Failed writing to file test.slog");
    }
    void flush_() override {}
};

TEST_F(LogManagerTest, AWriteErrorDoesNotLoopThroughTheErrorHandler)
{
    auto sink = std::make_shared<FailingSink>();
    // Installs a ready-made logger in place of one built by init(), so no folder or key is
    // involved.
    manager.configDefault(std::make_shared<spdlog::logger>("failing", sink));
    testing::internal::CaptureStderr();
    manager.logLine(kInfo, "lost", false);
    // The output is taken before any check, so the capture has ended even if an expectation fails.
    const std::string errors = testing::internal::GetCapturedStderr();
    // The line, then the handler's own line, which fails too and goes to standard error.
    EXPECT_EQ(sink->attempts, 2);
    EXPECT_NE(errors.find("log error: Failed writing to file test.slog"), std::string::npos) << errors;
}

TEST_F(LogManagerTest, AsyncLoggerWritesTheFile)
{
    ASSERT_TRUE(manager.init(config(dir.path(), 1)));
    testing::internal::CaptureStdout();
    manager.logLine(kInfo, "through the worker", false);
    manager.flush();
    // With a worker thread a flush is only a request put in the queue, so the line may arrive
    // later. Each turn asks again and then counts the records.
    const bool arrived = waitFor([&] {
        manager.flush();
        return readSlogFile(dir / "yorvi_20240305.slog", server.privateKey).records.size() == 1;
    });
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(lines(dir.path()), std::vector<std::string>{"[2024-03-05 09:07:02.045]through the worker\n"});
    EXPECT_EQ(manager.config().async, 1);
}

TEST_F(LogManagerTest, ThePeriodicFlushWritesTheFileWhileTheProcessRuns)
{
    ASSERT_TRUE(manager.init(config(dir.path())));
    // Shortens the interval so that the test need not wait for the normal one.
    spdlog::flush_every(std::chrono::seconds(1));
    manager.logLine(kInfo, "flushed by the timer", false);
    const fs::path file = dir / "yorvi_20240305.slog";
    // Reads the file directly, not through lines(), which would flush by itself and hide a timer
    // that does nothing.
    const bool arrived = waitFor([&] { return readSlogFile(file, server.privateKey).records.size() == 1; });
    // The interval belongs to spdlog as a whole, so it is put back before the assertion can leave
    // the test early.
    spdlog::flush_every(LogManager::kFlushInterval);
    ASSERT_TRUE(arrived);
    EXPECT_EQ(readSlogLines(file, server.privateKey),
              std::vector<std::string>{"[2024-03-05 09:07:02.045]flushed by the timer\n"});
}

TEST_F(LogManagerTest, ALineWrittenJustBeforeTheProcessEndsIsInTheFile)
{
    // The line is logged by a separate program, and its file is read after that program has ended,
    // so its whole shutdown has run by then.
    const auto result =
        platform::runProcess({YV_LOG_EXIT_PROBE, dir.path().string(), server.publicKeyHex, "last words"});
    ASSERT_TRUE(result.succeeded()) << result.describe();
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path().extension() == ".slog")
            files.push_back(entry.path());
    // The child does not use the fixture's clock, so neither the date in the file name nor the
    // time in the line is known here. The file is found by its extension and the line is compared
    // by its end.
    ASSERT_EQ(files.size(), 1u);
    const auto written = readSlogLines(files.front(), server.privateKey);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(written.front().ends_with("]last words\n")) << written.front();
}

constexpr const char* kExitLogFolder = "YV_LOG_EXIT_FOLDER";

// Made before the exit: the key maker needs what the exit tears down. Plain characters outlive it.
char gExitServerKey[256];

LogConfig exitConfig(const char* name)
{
    const fs::path folder = fs::path(std::getenv(kExitLogFolder)) / name;
    // The folder is made even when no logger follows, so the parent can later tell an empty folder
    // from a missing one, on which is_empty would throw.
    fs::create_directories(folder);
    return LogConfig(std::make_shared<std::string>(folder.string()), 0, 0, 30, gExitServerKey, false, 0, 0);
}

// A worker thread that finds its log file gone while the process exits asks for a new logger after the
// logger registry was destroyed: it gets none, and its lines go nowhere instead of crashing the exit.
TEST(LogManagerAtExit, NoLoggerIsBuiltOnceTheProcessExits)
{
    // The same test body runs in both processes. The child takes this branch, and the parent goes
    // on to start the child and look at its folders.
    if (yvtest::inFreshProcess()) {
        yvtest::useThenExitAndCheck(
            [] {
                const std::string key = makeTestServerKey().publicKeyHex;
                // copy() adds no terminator. The array is global and starts as zeros, so leaving
                // its last byte alone keeps the text terminated.
                key.copy(gExitServerKey, sizeof gExitServerKey - 1);
                LogManager::instance().init(exitConfig("running"));
                LogManager::log(kInfo, "running", false);
            },
            [] {
                const bool built = LogManager::instance().init(exitConfig("exiting"));
                LogManager::log(kInfo, "exiting", false);
                // True is the good outcome: init() refused to build a logger this late. The log
                // call before it only has to return without a crash.
                return !built;
            });
    }
    TempDir dir{"yvlogexit"};
    ::setenv(kExitLogFolder, dir.path().c_str(), 1);
    // The child inherits the environment, so the folder has to be set before this call.
    const platform::ProcessResult result = yvtest::runThisTestInFreshProcess();
    ::unsetenv(kExitLogFolder);
    EXPECT_TRUE(result.succeeded()) << result.describe();
    EXPECT_TRUE(fs::is_empty(dir.path() / "exiting"));
    // Shows that logging worked before the exit. Otherwise the empty folder above could just mean
    // that the set-up failed.
    EXPECT_FALSE(fs::is_empty(dir.path() / "running"));
}

TEST(LogTime, CurrentTimeStringPadsMilliseconds)
{
    // No fixture sets the zone here, so it is fixed to UTC. The new value takes effect through
    // tzset().
    setenv("TZ", "UTC", 1);
    tzset();
    const auto when = utcTime(2024, 3, 5, 9, 7, 2) + milliseconds(45);
    // 45 milliseconds are padded to three digits, giving .045 and not .45. The first argument
    // selects a space or a dash between date and time.
    EXPECT_EQ(currentTimeString(false, when), "2024-03-05 09:07:02.045");
    EXPECT_EQ(currentTimeString(true, when), "2024-03-05-09:07:02.045");
}

} // namespace
