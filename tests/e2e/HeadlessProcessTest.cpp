// The program as a process: its command line, and a stop by signal.
#include "tests/e2e/E2EFixture.h"
#include "tests/e2e/OpenWithHelperEnd.h"
#include "tests/e2e/ProgramProcess.h"

#include "app/finder/channel/FinderChannelNames.h"
#include "app/foundation/YVPreferences.h"
#include "platform/channel/BroadcastPoster.h"
#include "platform/files/Trash.h"
#include "platform/process/ProcessRunner.h"
#include "tests/finder/channel/FinderChannelTestSupport.h"
#include "tests/logging/reader/SlogReader.h"
#include "tests/platform/channel/ChannelTestSupport.h"
#include "tests/support/MemoryRemoteLogger.h"

#include <csignal>
#include <functional>
#include <set>
#include <thread>

namespace {

using namespace e2etest;

class HeadlessProgram : public E2E
{
protected:
    explicit HeadlessProgram(bool broker = false) : E2E(broker) {}

    fs::path logFolder() const
    {
        return home_.home() / ".local/share/Zunder/PemraDrive_Log.localized" / session_.userIdNo / "drive-logs";
    }

    // The day files of the user's local log, read back as the log-collection side reads them: the program
    // runs with its shipped server key, whose private key the local drive service holds.
    std::vector<yvtest::SlogContents> readDayFiles() const
    {
        std::vector<yvtest::SlogContents> files;
        std::error_code failure;
        for (fs::directory_iterator it(logFolder(), failure), end; !failure && it != end; it.increment(failure))
            files.push_back(yvtest::readSlogFile(it->path(), yvtest::logCollectorPrivateKey()));
        return files;
    }

    // How many of the records read so far hold the text.
    std::size_t logCount(const std::string& text) const
    {
        std::size_t count = 0;
        for (const auto& file : readDayFiles())
            for (const auto& record : file.records)
                count += record.line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }
    bool logHolds(const std::string& text) const { return logCount(text) > 0; }
};

TEST_F(HeadlessProgram, CommandLinesThatStartNothing)
{
    yvtest::writeFile(home_.root() / "not-json.json", "{cookies");
    struct Case
    {
        std::vector<std::string> arguments;
        int exitStatus;
        std::string output;
    };
    const std::vector<Case> cases = {
        {{}, 2, ""},
        {{"--sync-root-parent", syncRootParent_.string()}, 2, ""},
        {{"--session"}, 2, ""},
        {{"--session", sessionFile().string(), "--connect-to", "127.0.0.1"}, 2, ""},
        {{"--session", sessionFile().string(), "--select", "../outside"}, 2, ""},
        {{"--session", sessionFile().string(), "--unknown", "x"}, 2, ""},
        {{"--session", (home_.root() / "missing.json").string()}, 2, ""},
        {{"--session", (home_.root() / "not-json.json").string()}, 2, ""},
        {{"--help"}, 0, "--session FILE"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{YV_HEADLESS_PROGRAM};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        platform::ProcessOptions options;
        options.timeout = std::chrono::seconds(10);
        const auto result = platform::runProcess(arguments, options);
        std::string line;
        for (const auto& argument : c.arguments)
            line.append(argument).append(" ");
        SCOPED_TRACE(line);
        EXPECT_EQ(result.end, platform::ProcessResult::End::Exited) << result.describe();
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_NE(result.output.find(c.output), std::string::npos) << result.output;
    }
    // Nothing of a sync was set up by any of them.
    EXPECT_FALSE(fs::exists(syncRoot()));
}

TEST_F(HeadlessProgram, InterruptEndsItWithinTenSeconds)
{
    ProgramProcess program(arguments());
    ASSERT_TRUE(program.waitForOutput("syncing", kE2EWait)) << program.output;
    EXPECT_TRUE(fs::is_directory(syncRoot() / kMyDriveName));

    const auto interrupted = std::chrono::steady_clock::now();
    program.signal(SIGINT);
    const auto status = program.waitExit(std::chrono::seconds(10));
    EXPECT_EQ(status, 0) << program.output;
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(10));
}

// Without windows nobody answers the mass-delete question: a burst of more than 9 synced files moved to the
// Trash stays on the service, and the program says so once, with how to let them go.
TEST_F(HeadlessProgram, ManyMovedToTheTrashAreHeldAndSaidOnce)
{
    ProgramProcess program(arguments());
    ASSERT_TRUE(program.waitForOutput("syncing", kE2EWait)) << program.output;
    std::vector<std::string> names;
    for (int index = 0; index < 12; ++index)
        names.push_back("held " + std::to_string(index) + ".txt");
    for (const auto& name : names)
        yvtest::writeFile(myDrive() / name, "keep me\n");
    for (const auto& name : names)
        ASSERT_TRUE(yvtest::waitFor([&] { return serverContent("/" + name) == "keep me\n"; }, kE2EWait))
            << program.output;
    for (const auto& name : names)
        ASSERT_TRUE(platform::trash::moveToTrash((myDrive() / name).string()).status);
    const std::string said = "held until confirmed";
    ASSERT_TRUE(program.waitForOutput(said, kE2EWait)) << program.output;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (const auto& name : names)
        EXPECT_EQ(serverContent("/" + name), "keep me\n") << name;
    program.signal(SIGINT);
    EXPECT_EQ(program.waitExit(std::chrono::seconds(10)), 0);
    EXPECT_EQ(program.count(said), 1u) << program.output;
    EXPECT_EQ(program.count("start the program again with --confirm-deletions"), 1u) << program.output;
}

// The program starts the helper service from beside itself; the module's end gets the sync root and the
// badges of the pass, and a stop by SIGTERM clears every badge.
TEST_F(HeadlessProgram, BadgesReachTheFileManagerModuleAndTheStopClearsThem)
{
    yvtest::ChannelTestEnvironment channel;
    yvtest::RecordingExtension extension;
    extension.connect();
    auto holds = [&](const std::function<bool(const std::string&)>& wanted) {
        for (const auto& row : extension.rows())
            if (wanted(row))
                return true;
        return false;
    };
    ProgramProcess program(arguments());
    ASSERT_TRUE(program.waitForOutput("syncing", kE2EWait)) << program.output;
    EXPECT_TRUE(yvtest::waitFor(
        [&] { return holds([&](const std::string& row) { return row.starts_with("2 " + syncRoot().string()); }); },
        kE2EWait))
        << ::testing::PrintToString(extension.rows());
    EXPECT_TRUE(yvtest::waitFor(
        [&] { return holds([&](const std::string& row) { return row.starts_with("0 " + syncRoot().string()); }); },
        kE2EWait))
        << ::testing::PrintToString(extension.rows());

    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(std::chrono::seconds(10)), 0) << program.output;
    EXPECT_TRUE(yvtest::waitFor([&] { return holds([](const std::string& row) { return row == "2 "; }); }, kE2EWait))
        << ::testing::PrintToString(extension.rows());
}

// A first sync brings the service's content down and sends local content up. ./test.sh runs it as an ordinary
// user, whom the modes bind: the sync root is kept read-only (0555) and the download folder is made in it all the
// same, private to the user.
TEST_F(HeadlessProgram, AFirstSyncBringsContentDownAndSendsContentUp)
{
    control().makeFile(control().personalRootKey(), "From the service.txt", "came down");
    fs::create_directories(myDrive());
    yvtest::writeFile(myDrive() / "From here.txt", "went up");
    auto line = arguments();
    line.insert(line.end(), {"--keep-local", std::string("/") + kMyDriveName});
    ProgramProcess program(line);
    ASSERT_TRUE(program.waitForOutput("syncing", kE2EWait)) << program.output;
    EXPECT_TRUE(yvtest::waitFor(
        [&] {
            return readWhole(myDrive() / "From the service.txt") == "came down" &&
                   serverContent("/From here.txt") == "went up";
        },
        kE2EWait))
        << program.output;
    EXPECT_EQ(program.interrupt(std::chrono::seconds(10)), 0) << program.output;
    EXPECT_FALSE(holdsNoData(myDrive() / "From the service.txt"));
    EXPECT_EQ(fs::status(syncRoot()).permissions() & fs::perms::all, static_cast<fs::perms>(0555));
    EXPECT_EQ(fs::status(syncRoot() / ".yvdownloads").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(logHolds("cannot make the download folder"));
}

// Keeping My Drive local goes on while the program runs: a folder written into it meanwhile is kept local in
// the same run, so the next start stores nothing of it; a file added on the service while the program was
// stopped is still fetched with its content at that start.
TEST_F(HeadlessProgram, KeptLocalDriveKeepsWhatCameWhileRunningAndTheRestartOnlyFetchesTheNew)
{
    auto line = arguments();
    line.insert(line.end(), {"--keep-local", std::string("/") + kMyDriveName});
    const std::string written = std::string("/") + kMyDriveName + "/New/a.txt";
    {
        ProgramProcess program(line);
        ASSERT_TRUE(program.waitForOutput("syncing", kE2EWait)) << program.output;
        // The first pass has ended, each of its tasks with it (content on disk comes before a task's end).
        ASSERT_TRUE(yvtest::waitFor(
            [&] { return allContentLocal() && logHolds("all task finish with basetime"); }, kE2EWait))
            << program.output;
        // The output shows at most five lines a second: the first pass's lines are out of the way.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        fs::create_directories(myDrive() / "New");
        yvtest::writeFile(myDrive() / "New" / "a.txt", "written while running");
        ASSERT_TRUE(program.waitForOutput("went up: " + written, kE2EWait)) << program.output;
        // Once the program is quiet again the folder is kept local, the file in it with it: a Store task of its
        // own when its upload had ended by then (queued before the folder's task ends), else none: the upload
        // still running saves its row as kept. Every task says its end, so a silent program has none left.
        ASSERT_TRUE(program.waitForOutput("folder kept local: /" + std::string(kMyDriveName) + "/New\n", kE2EWait))
            << program.output;
        ASSERT_TRUE(program.waitForSilence(std::chrono::seconds(3), kE2EWait)) << program.output;
        EXPECT_EQ(program.interrupt(std::chrono::seconds(10)), 0) << program.output;
    }
    EXPECT_EQ(serverContent("/New/a.txt"), "written while running");

    control().makeFile(control().personalRootKey(), "Later.txt", "added while stopped");
    ProgramProcess restart(line);
    ASSERT_TRUE(restart.waitForOutput("syncing", kE2EWait)) << restart.output;
    EXPECT_TRUE(yvtest::waitFor([&] { return readWhole(myDrive() / "Later.txt") == "added while stopped"; }, kE2EWait))
        << restart.output;
    EXPECT_EQ(restart.interrupt(std::chrono::seconds(10)), 0) << restart.output;
    // Its placeholder, then its content: nothing for the folder kept in the first run.
    EXPECT_NE(restart.output.find("tasks run: 2\n"), std::string::npos) << restart.output;
    EXPECT_EQ(restart.output.find("/New"), std::string::npos) << restart.output;
    EXPECT_EQ(readWhole(myDrive() / "New" / "a.txt"), "written while running");
}

// The first sync stores its start as the last sync time, so the start after it builds from the server's
// change lists instead of listing the whole drive; a file added, one changed and one deleted on the service
// while the program was stopped still reach the sync folder.
TEST_F(HeadlessProgram, TheStartAfterTheFirstSyncBuildsFromTheChangeListsAndMissesNoChangeMadeMeanwhile)
{
    auto line = arguments();
    line.insert(line.end(), {"--keep-local", std::string("/") + kMyDriveName});
    fs::create_directories(myDrive() / "Docs");
    for (const char* name : {"kept.txt", "edited.txt", "deleted.txt"})
        yvtest::writeFile(myDrive() / "Docs" / name, std::string("first sync of ") + name);
    {
        ProgramProcess program(line);
        ASSERT_TRUE(program.waitForOutput("syncing", kE2EWait)) << program.output;
        ASSERT_TRUE(yvtest::waitFor([&] { return logHolds("all task finish with basetime"); }, kE2EWait))
            << program.output;
        EXPECT_EQ(program.interrupt(std::chrono::seconds(10)), 0) << program.output;
    }
    ASSERT_EQ(serverContent("/Docs/edited.txt"), "first sync of edited.txt");
    ASSERT_EQ(logCount("start full build cache tree"), 1U);

    const std::string docsKey = serverKey("/Docs");
    control().makeFile(docsKey, "added.txt", "added while stopped");
    control().makeFile(docsKey, "edited.txt", "changed while stopped");
    control().remove(serverKey("/Docs/deleted.txt"));
    ProgramProcess restart(line);
    ASSERT_TRUE(restart.waitForOutput("syncing", kE2EWait)) << restart.output;
    EXPECT_TRUE(yvtest::waitFor(
        [&] {
            return readWhole(myDrive() / "Docs" / "added.txt") == "added while stopped" &&
                   readWhole(myDrive() / "Docs" / "edited.txt") == "changed while stopped" &&
                   !fs::exists(myDrive() / "Docs" / "deleted.txt");
        },
        kE2EWait))
        << restart.output;
    EXPECT_EQ(restart.interrupt(std::chrono::seconds(10)), 0) << restart.output;
    EXPECT_EQ(readWhole(myDrive() / "Docs" / "kept.txt"), "first sync of kept.txt");
    EXPECT_EQ(logCount("start full build cache tree"), 1U) << "the restart's build was not incremental";
    EXPECT_EQ(logCount("start smart build cache tree"), 1U);
}

// The program answers a file-launch helper the desktop started: a placeholder the helper asks for comes down
// and the helper is told; a path outside the sync root is refused.
TEST_F(HeadlessProgram, FileLaunchHelperGetsThePlaceholderItAsksFor)
{
    yvtest::ChannelTestEnvironment channel;
    HelperEnd helper;
    ProgramProcess program(arguments());
    ASSERT_TRUE(program.waitForOutput("syncing", kE2EWait)) << program.output;
    const fs::path welcome = myDrive() / "Welcome.txt";
    ASSERT_TRUE(yvtest::waitFor([&] { return fs::exists(welcome) && holdsNoData(welcome); }, kE2EWait));

    // Until the first pass has decided, requests are refused as not ready.
    std::string reply;
    ASSERT_TRUE(yvtest::waitFor(
        [&] {
            reply = helper.ask(welcome.string(), 101);
            return reply != "not ready done";
        },
        kE2EWait))
        << reply;
    EXPECT_EQ(reply, "finish");
    EXPECT_TRUE(yvtest::waitFor(
        [&] {
            for (const auto& message : helper.received())
                if (message == HelperEnd::Message{102, welcome.string()})
                    return true;
            return false;
        },
        kE2EWait));
    EXPECT_EQ(readWhole(welcome), serverContent("/Welcome.txt"));
    EXPECT_EQ(helper.ask("/etc/passwd", 101), "invalid path");

    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(std::chrono::seconds(10)), 0) << program.output;
    // The helper lies beside this program (the build puts it there), and the headless program starts none.
    EXPECT_FALSE(logHolds("agent process is not found from bundle resources"));
    EXPECT_FALSE(logHolds("openwith launched"));
    EXPECT_TRUE(logHolds("openwith request refused, not a path inside the sync root: /etc/passwd"));
}

// The file manager's menu through the program: a menu broadcast is answered with the description (through
// the helper service), a click locks the file on the service, and a click outside the sync root does nothing.
TEST_F(HeadlessProgram, MenuBroadcastsAreAnsweredAndClicksInsideTheRootRun)
{
    control().makeFile(control().personalRootKey(), "menu.txt", "menu");
    yvtest::ChannelTestEnvironment channel;
    yvtest::RecordingExtension extension;
    extension.connect();
    auto holds = [&](const std::string& prefix, const std::string& part) {
        for (const auto& row : extension.rows())
            if (row.starts_with(prefix) && row.find(part) != std::string::npos)
                return true;
        return false;
    };
    ProgramProcess program(arguments());
    ASSERT_TRUE(program.waitForOutput("syncing", kE2EWait)) << program.output;
    const std::string file = (myDrive() / "menu.txt").string();
    ASSERT_TRUE(yvtest::waitFor([&] { return holds("0 " + file, ""); }, kE2EWait))
        << ::testing::PrintToString(extension.rows());

    // The tree of a pass answers: the menu of My Drive itself holds the file history only.
    const std::string myDrivePaths = nlohmann::json::array({myDrive().string()}).dump();
    EXPECT_TRUE(yvtest::waitFor(
        [&] {
            platform::BroadcastPoster::post(finder_channel::kWillShowMenuNotification, myDrivePaths);
            return yvtest::waitFor([&] { return holds("6 ", "File History"); }, std::chrono::seconds(1));
        },
        kE2EWait))
        << ::testing::PrintToString(extension.rows());

    const auto click = [](const std::string& path) {
        return nlohmann::json({{finder_channel::kMenuItemActionKey, 3},
                               {finder_channel::kFinderPathKey, nlohmann::json::array({path}).dump()}})
            .dump();
    };
    platform::BroadcastPoster::post(finder_channel::kMenuClickedNotification, click("/etc/passwd"));
    platform::BroadcastPoster::post(finder_channel::kMenuClickedNotification, click(file));
    EXPECT_TRUE(yvtest::waitFor([&] { return !control().requestsTo("/service/file/lock").empty(); }, kE2EWait));
    EXPECT_TRUE(yvtest::waitFor([&] { return holds("0 " + file, " 3"); }, kE2EWait))
        << ::testing::PrintToString(extension.rows());
    EXPECT_EQ(control().requestsTo("/service/file/lock").size(), 1u);
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(std::chrono::seconds(10)), 0) << program.output;
}

TEST_F(HeadlessProgram, WrongRootNameLogsTheErrorAndRunsNoPass)
{
    // The settings hold a sync root whose folder is not named as a sync root is named.
    const fs::path wrongRoot = syncRootParent_ / "Wrong Name";
    fs::create_directories(wrongRoot / kMyDriveName);
    YVPreferences::setUserIDNum(session_.userIdNo);
    fs::create_directories(YVPreferences::newPersonalLogDirectory());
    YVPreferences::setUrlFormatRootDirectory(wrongRoot.string());
    control().clearRequests();

    auto line = arguments();
    const auto parent = std::find(line.begin(), line.end(), "--sync-root-parent");
    line.erase(parent, parent + 2);
    ProgramProcess program(line);
    ASSERT_TRUE(program.waitForOutput("syncing", kE2EWait)) << program.output;
    EXPECT_TRUE(yvtest::waitFor([&] { return logHolds("sync cancelled for invalid sync path!"); }, kE2EWait));

    program.signal(SIGINT);
    EXPECT_EQ(program.waitExit(std::chrono::seconds(10)), 0) << program.output;
    EXPECT_FALSE(logHolds("add new op"));
    // Every byte of the day file is an enciphered record: no line of the log lies in the clear.
    const auto dayFiles = readDayFiles();
    ASSERT_EQ(dayFiles.size(), 1u);
    EXPECT_EQ(dayFiles.front().error, "") << "at offset " << dayFiles.front().errorOffset;
    EXPECT_FALSE(dayFiles.front().records.empty());
    for (const auto& entry : fs::directory_iterator(logFolder()))
        EXPECT_EQ(yvtest::readFile(entry.path()).find("sync cancelled"), std::string::npos) << entry.path();
    for (const auto& request : control().requests())
        EXPECT_EQ(request.path.find("/list"), std::string::npos) << request.path;
    EXPECT_FALSE(fs::exists(syncRoot()));
}

// The program's remote log lines reach the local service's collector (the log host is mapped to it) in gzip
// batches, with the device facts and the session log, and never with the drive session's cookies. (This test
// process keeps its own remote lines in memory.)
TEST_F(HeadlessProgram, RemoteLogLinesReachTheCollectorWithoutCookies)
{
    control().post("/logstore", {{"clear", true}});
    ProgramProcess program(arguments());
    ASSERT_TRUE(program.waitForOutput("syncing", kE2EWait)) << program.output;

    // The first upload pass runs when the logger starts, the next ones a flush interval (5 s) apart.
    nlohmann::json objects;
    const auto collectedTypes = [&] {
        objects = control().get("/logstore").at("objects");
        std::set<std::string> types;
        for (const auto& entry : objects)
            types.insert(entry.at("object").value("logType", ""));
        return types;
    };
    ASSERT_TRUE(yvtest::waitFor(
        [&] {
            const auto types = collectedTypes();
            return types.contains("vantor2-log") && types.contains("VantorInit");
        },
        std::chrono::seconds(15)))
        << objects.dump();
    for (const auto& entry : objects) {
        const auto& object = entry.at("object");
        EXPECT_EQ(object.value("txtToken", ""), YVLogRecord::defaultSettings().txtToken);
        EXPECT_EQ(object.value("logSource", ""), "mac-log");
        for (const char* key : {"sendTime", "@ulogId", "DeviceID", "VantorInstallID", "Platform", "SessionID", "body"})
            EXPECT_TRUE(object.contains(key)) << key;
        EXPECT_EQ(entry.at("headers").value("Host", ""), YVLogRecord::kServerHost);
        EXPECT_EQ(entry.at("headers").value("User-Agent", ""), "VantorSDK");
        EXPECT_FALSE(entry.at("headers").contains("Cookie")) << entry.at("headers").dump();
    }

    program.signal(SIGINT);
    EXPECT_EQ(program.waitExit(std::chrono::seconds(10)), 0) << program.output;
    // The library keeps its settings in the application's folders of this HOME; its queue of records waited in
    // memory, since no keyring here can keep the key it would be enciphered with on disk.
    EXPECT_TRUE(fs::is_directory(home_.home() / ".local/share/KaltoPemraDrive/com.calvero.vantor/dataBase"));
    EXPECT_FALSE(fs::exists(home_.home() / ".local/share/KaltoPemraDrive/com.calvero.vantor/dataBase/log.plist"));
    EXPECT_TRUE(fs::exists(home_.home() / ".config/KaltoPemraDrive/com.calvero.vantor.json"));
}

class HeadlessPushProgram : public HeadlessProgram
{
protected:
    HeadlessPushProgram() : HeadlessProgram(true) {}

    std::vector<std::string> pushArguments() const
    {
        auto line = arguments();
        line.push_back("--mqtt");
        line.push_back("localhost:" + std::to_string(service_.brokerPort()));
        return line;
    }
};

TEST_F(HeadlessPushProgram, LogsInThroughTheBrokerSyncsAndStopsWhenKickedOut)
{
    ProgramProcess program(pushArguments());
    ASSERT_TRUE(program.waitForOutput("logged in; syncing", kE2EWait)) << program.output;
    EXPECT_TRUE(yvtest::waitFor([&] { return fs::is_directory(syncRoot() / kMyDriveName); }, kE2EWait));

    // A kick-out naming no client is this client's: the program stops as a signal would stop it.
    control().post("/push", {{"topic", session_.userIdNo},
                             {"payload",
                              {{"ownerId", session_.userIdNo},
                               {"action", "ADDON_NOTI_kickout"},
                               {"targetId", {session_.userIdNo}},
                               {"detail", {{"kickoutCode", 1}}}}},
                             {"qos", 1}});
    EXPECT_EQ(program.waitExit(std::chrono::seconds(15)), 0) << program.output;
    program.waitForOutput("logged out by the server", std::chrono::seconds(1));
    EXPECT_NE(program.output.find("logged out by the server: Kicked out by server"), std::string::npos)
        << program.output;
}

TEST_F(HeadlessPushProgram, WrongWebSessionEndsItNamingTheResultCode)
{
    // The broker knows the session's own value only.
    std::string failure;
    auto session = platform::parseJson(yvtest::readFile(sessionFile()), &failure);
    ASSERT_TRUE(failure.empty()) << failure;
    for (auto& cookie : session.at("cookies"))
        if (cookie.at("name") == "QEV_SES")
            cookie["value"] = "not-the-session";
    yvtest::writeFile(sessionFile(), session.dump());

    ProgramProcess program(pushArguments());
    EXPECT_EQ(program.waitExit(kE2EWait), 1);
    program.waitForOutput("result code 21", std::chrono::seconds(1));
    EXPECT_NE(program.output.find("the login failed: result code 21"), std::string::npos) << program.output;
    EXPECT_EQ(program.output.find("logged in; syncing"), std::string::npos);
}

} // namespace
