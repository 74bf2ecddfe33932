#include "app/logging/YVDriveLogMgr.h"
#include "VantorSDK/Logger/VantorMemoryLogger.h"
#include "app/logging/LogHelperMac.h"
#include "app/logging/LogManager.h"
#include "app/logging/YVLog.h"
#include "app/logging/YVLogRecord.h"
#include "tests/logging/LogTestSupport.h"
#include "tests/logging/reader/SlogReader.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

// The facade and the log helper live as long as the process: each test points them at its own folders.

namespace {

using namespace yvtest;
namespace fs = std::filesystem;

const std::string kDriveLogErrorMarker = "\xF0\x9F\x98\xA1";
const std::string kTime = "[2024-03-05 09:07:02.045]";

class YVDriveLogMgrTest : public LogClockFixture
{
protected:
    TempDir dir{"yvdrivelog"};
    TestServerKey server = makeTestServerKey();
    std::shared_ptr<std::string> userId = std::make_shared<std::string>("1001");

    void SetUp() override
    {
        LogClockFixture::SetUp();
        // The log helper's default folder lies in the cache folder: keep it inside the test's folder.
        setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        YVDriveLogMgr::Settings settings;
        settings.personalLogDirectory = [root = dir.path().string(), userId = userId] {
            return userId->empty() ? std::string() : root + "/" + *userId;
        };
        settings.serverPublicKey = server.publicKeyHex;
        YVDriveLogMgr::setSettings(settings);
        // The log helper keeps the folder of the last user for the process: start from this test's cache.
        LogHelperMac::instance().setLogPath((dir / "cache" / "log").string());
    }

    fs::path dayFile(const std::string& user = "1001") const
    {
        return dir / user / "drive-logs" / "yorvi_20240305.slog";
    }

    std::vector<std::string> lines(const std::string& user = "1001")
    {
        LogManager::instance().flush();
        return readSlogLines(dayFile(user), server.privateKey);
    }

    static void sparseFile(const fs::path& path, uint64_t size)
    {
        std::ofstream(path).close();
        fs::resize_file(path, size);
    }
};

TEST_F(YVDriveLogMgrTest, EveryLogCallEndsAsARecordWithItsExactLine)
{
    YVLogSetup();
    // clang-format off
    YVLogError(YVLogCategoryApiResult, "request failed with {}", 502); const int errorLine = __LINE__;
    YVLogInfo(YVLogCategoryBuildTree, "built"); const int infoLine = __LINE__;
    YVLogFatal(99, "stopping"); const int fatalLine = __LINE__;
    YVLogDebug(YVLogCategoryDB, "opened"); const int debugLine = __LINE__;
    YVLogLocal(YVLogCategoryZep, "local only"); const int localLine = __LINE__;
    // clang-format on
    const char* function = __PRETTY_FUNCTION__;

    EXPECT_EQ(lines(), (std::vector<std::string>{
                           kTime + "Log path set from UI: " + (dir / "1001" / "drive-logs").string() + "\n",
                           kDriveLogErrorMarker + kTime + "api result, " +
                               YVLogFormatLine(function, errorLine, "request failed with 502") + "\n",
                           kTime + "build tree, " + YVLogFormatLine(function, infoLine, "built") + "\n",
                           kDriveLogErrorMarker + kTime + "login, " + YVLogFormatLine(function, fatalLine, "stopping") + "\n",
                           kTime + "DB, " + YVLogFormatLine(function, debugLine, "opened") + "\n",
                           kTime + "zep, " + YVLogFormatLine(function, localLine, "local only") + "\n",
                       }));
}

// Text from outside (a file name, a URL the scheme handler hands in) is written with its control characters
// escaped: it cannot end the line or forge another. The format's own line breaks stay.
TEST_F(YVDriveLogMgrTest, OutsideTextCannotForgeALine)
{
    YVLogSetup();
    const std::string url = "yorvi://sso/x\r\n" + kTime + "login, forged";
    // clang-format off
    YVLogInfo(YVLogCategoryLogin, "redirectUrl received: {}\nname: {}", url, "tab\there \x1b[31m"); const int line = __LINE__;
    // clang-format on
    const std::string shown =
        "redirectUrl received: yorvi://sso/x\\x0d\\n" + kTime + "login, forged\nname: tab\\there \\x1b[31m";
    EXPECT_EQ(lines().back(), kTime + "login, " + YVLogFormatLine(__PRETTY_FUNCTION__, line, shown) + "\n");
}

// The facade's settings as shipped: the day files are enciphered for the log-collection side.
TEST_F(YVDriveLogMgrTest, ADefaultInstallEnciphersForTheCollector)
{
    YVDriveLogMgr::Settings settings = YVDriveLogMgr::defaultSettings();
    settings.personalLogDirectory = [root = dir.path().string()] { return root + "/3003"; };
    YVDriveLogMgr::setSettings(settings);
    YVLogInfo(YVLogCategoryNotice, "shipped");
    LogManager::instance().flush();
    const SlogContents contents = readSlogFile(dayFile("3003"), logCollectorPrivateKey());
    EXPECT_EQ(contents.error, "") << "at offset " << contents.errorOffset;
    ASSERT_FALSE(contents.records.empty());
    EXPECT_NE(contents.records.back().line.find("shipped"), std::string::npos) << contents.records.back().line;
}

TEST_F(YVDriveLogMgrTest, AFolderProviderThatLogsDoesNotRecurse)
{
    YVDriveLogMgr::Settings settings;
    settings.personalLogDirectory = [root = dir.path().string()] {
        YVLogError(YVLogCategoryLocalPlist, "reading the user id");
        return root + "/1001";
    };
    settings.serverPublicKey = server.publicKeyHex;
    YVDriveLogMgr::setSettings(settings);

    YVLogInfo(YVLogCategoryNotice, "after");
    const auto written = lines();
    ASSERT_GE(written.size(), 3u);
    // The provider's own line comes first when no logger ran before; after an earlier test the logger of
    // the same folder wrote its lines ahead of it.
    const auto reading = std::find_if(written.begin(), written.end(), [](const std::string& line) {
        return line.find("reading the user id") != std::string::npos;
    });
    EXPECT_NE(reading, written.end()) << ::testing::PrintToString(written);
    EXPECT_LT(reading - written.begin(), static_cast<std::ptrdiff_t>(written.size()) - 1);
    EXPECT_NE(written.back().find("after"), std::string::npos) << written.back();
}

TEST_F(YVDriveLogMgrTest, PrefixNamesThreadFunctionAndLine)
{
    const std::string line = YVLogFormatLine("void f()", 12, "text");
    EXPECT_TRUE(
        std::regex_match(line, std::regex(R"(\[\{number = \d+, name = [^,}]*\}\] <void f\(\)> <Line:12>  text)")))
        << line;
}

TEST_F(YVDriveLogMgrTest, ADeletedDayFileIsCreatedAgain)
{
    YVLogInfo(YVLogCategoryNotice, "first");
    LogManager::instance().flush();
    ASSERT_TRUE(fs::exists(dayFile()));
    fs::remove(dayFile());

    YVLogInfo(YVLogCategoryNotice, "second");
    const auto written = lines();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].find("Log path set from UI"), kTime.size());
    EXPECT_NE(written[1].find("second"), std::string::npos);
}

TEST_F(YVDriveLogMgrTest, TheLogFollowsTheCurrentUser)
{
    YVLogInfo(YVLogCategoryNotice, "for the first user");
    *userId = "2002";
    YVLogInfo(YVLogCategoryNotice, "for the second user");
    const auto first = lines("1001");
    const auto second = lines("2002");
    ASSERT_EQ(first.size(), 2u);
    EXPECT_NE(first[1].find("for the first user"), std::string::npos);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_NE(second[1].find("for the second user"), std::string::npos);
}

TEST_F(YVDriveLogMgrTest, PostLogSizeWritesUnderLogin)
{
    fs::create_directories(dir / "1001" / "drive-logs" / "old");
    writeFile(dir / "1001" / "drive-logs" / "old" / "a.txt", std::string(1000, 'x'));
    YVLogSetup();
    LogManager::instance().flush();
    const auto expectedSize =
        static_cast<uint64_t>(YVDriveLogMgr::fileSizeTotalNumberWithDirectory((dir / "1001" / "drive-logs").string()));
    YVLogPostSize();
    const auto written = lines();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1].rfind(kTime + "login, [", 0), 0u) << written[1];
    EXPECT_NE(written[1].find("<void YVDriveLogMgr::postLogSize()>"), std::string::npos) << written[1];
    EXPECT_NE(written[1].find(fmt::format(">  local log size: {}\n", expectedSize)), std::string::npos) << written[1];
    EXPECT_GE(expectedSize, 1000u);
}

TEST_F(YVDriveLogMgrTest, SizeLimitKeepsTheNewestFiles)
{
    const fs::path folder = dir / "limits";
    fs::create_directories(folder);
    sparseFile(folder / "yorvi_20240303.slog", 500ull << 20);
    sparseFile(folder / "yorvi_20240302.slog", 300ull << 20);
    sparseFile(folder / "yorvi_20240301.slog", 10ull << 20);
    YVDriveLogMgr::shareInstance().checkLogfileLimitBySize(folder.string());
    EXPECT_TRUE(fs::exists(folder / "yorvi_20240303.slog"));
    EXPECT_FALSE(fs::exists(folder / "yorvi_20240302.slog"));
    EXPECT_FALSE(fs::exists(folder / "yorvi_20240301.slog"));

    // Below the limit nothing goes.
    sparseFile(folder / "yorvi_20240302.slog", 299ull << 20);
    YVDriveLogMgr::shareInstance().checkLogfileLimitBySize(folder.string());
    EXPECT_TRUE(fs::exists(folder / "yorvi_20240302.slog"));
}

TEST_F(YVDriveLogMgrTest, AgeLimitRemovesOnlyOlderEntries)
{
    const fs::path folder = dir / "ages";
    const auto now = clock.now();
    const auto limit = YVDriveLogMgr::kLogAgeLimit;
    const struct
    {
        const char* name;
        std::chrono::seconds age;
        bool kept;
    } cases[] = {
        {"exactly.slog", limit, true},
        {"older.slog", limit + std::chrono::seconds(1), false},
        {"sub/nested-old.slog", limit + std::chrono::seconds(60), false},
        {"sub/nested-new.slog", std::chrono::seconds(60), true},
    };
    for (const auto& c : cases) {
        writeFile(folder / c.name, "x");
        fs::last_write_time(folder / c.name, fs::file_time_type::clock::from_sys(now - c.age));
    }
    fs::last_write_time(folder / "sub", fs::file_time_type::clock::from_sys(now));
    YVDriveLogMgr::removeOverTimeLogs(folder.string(), now);
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(folder / c.name), c.kept) << c.name;
}

TEST_F(YVDriveLogMgrTest, LogPathIsNamedByToday)
{
    EXPECT_EQ(YVDriveLogMgr::shareInstance().getLogPath(), (dir / "1001" / "drive-logs" / "2024-03-05.log").string());
    EXPECT_EQ(YVDriveLogMgr::logDirectory(), (dir / "1001" / "drive-logs").string());
}

TEST_F(YVDriveLogMgrTest, WithoutAUserTheLogGoesToTheCacheFolder)
{
    // Without a user the log goes to the log helper's folder, and stays there while no user is known.
    *userId = "";
    EXPECT_EQ(YVDriveLogMgr::logDirectory(), "");
    YVLogInfo(YVLogCategoryNotice, "no user yet");
    EXPECT_TRUE(YVDriveLogMgr::shareInstance().checkLogExist());
    LogManager::instance().flush();
    const auto written = readSlogLines(dir / "cache" / "log" / "yorvi_20240305.slog", server.privateKey);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_NE(written[1].find("no user yet"), std::string::npos);
}

// A user who logs in after the log went to the cache folder is logged in the user's folder, also when an
// earlier run left that day's file there.
TEST_F(YVDriveLogMgrTest, AUserWhoLogsInAfterTheCacheFolderIsLoggedInTheirFolder)
{
    *userId = "";
    YVLogInfo(YVLogCategoryNotice, "no user yet");
    fs::create_directories(dayFile().parent_path());
    std::ofstream(dayFile()).close();

    *userId = "1001";
    YVLogInfo(YVLogCategoryNotice, "logged in");
    const auto written = lines();
    ASSERT_FALSE(written.empty());
    EXPECT_NE(written.back().find("logged in"), std::string::npos) << written.back();
}

// Lines name the user's paths and files: the folders are the user's alone and so are the day files, also
// those an earlier run left with wider modes.
TEST_F(YVDriveLogMgrTest, LogFoldersAndFilesArePrivateToTheUser)
{
    const auto modeOf = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
    const fs::path personal = dir / "1001" / "drive-logs";
    fs::create_directories(personal);
    fs::permissions(personal, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    const fs::path older = personal / "yorvi_20240301.slog";
    std::ofstream(older).close();
    fs::permissions(older,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // First without a user: the cache folder, made new.
    *userId = "";
    YVLogInfo(YVLogCategoryNotice, "no user yet");
    LogManager::instance().flush();
    EXPECT_EQ(modeOf(dir / "cache" / "log"), fs::perms::owner_all);
    EXPECT_EQ(modeOf(dir / "cache" / "log" / "yorvi_20240305.slog"), fs::perms::owner_read | fs::perms::owner_write);

    // Then the user's folder that an earlier run left open.
    *userId = "1001";
    YVLogInfo(YVLogCategoryNotice, "private");
    LogManager::instance().flush();
    EXPECT_EQ(modeOf(personal), fs::perms::owner_all);
    EXPECT_EQ(modeOf(older), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(modeOf(dayFile()), fs::perms::owner_read | fs::perms::owner_write);
}

} // namespace
