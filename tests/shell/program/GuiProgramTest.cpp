// yorvi-sync as a process: offscreen, in a temporary home, against the local drive service.
#include "VantorSDK/Storage/VantorDataBase.h"
#include "VantorSDK/Storage/VantorStoreKey.h"
#include "app/foundation/YVFileExtraPropertyHelper.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/ui/model/YVSyncRootChange.h"
#include "platform/channel/PortListener.h"
#include "platform/keyring/Keyring.h"
#include "platform/process/ProcessRunner.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/e2e/OpenWithHelperEnd.h"
#include "tests/e2e/ProgramProcess.h"
#include "tests/logging/reader/SlogReader.h"
#include "tests/support/KeyringSession.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/StandInGuard.h"
#include "tests/support/StandInLogind.h"
#include "tests/support/StandInNotificationService.h"
#include "tests/support/StandInStatusNotifierWatcher.h"
#include "tests/support/TempDir.h"
#include "tests/support/VirtualDisplay.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class GuiProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const auto& [variable, folder] : {std::pair{"HOME", "home"},
                                               {"XDG_CONFIG_HOME", "config"},
                                               {"XDG_DATA_HOME", "data"},
                                               {"XDG_CACHE_HOME", "cache"},
                                               {"XDG_RUNTIME_DIR", "runtime"}}) {
            const auto path = home_ / folder;
            std::filesystem::create_directories(path);
            ::setenv(variable, path.c_str(), 1);
        }
        ::chmod((home_ / "runtime").c_str(), 0700);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The login window's browser engine refuses its sandbox to root.
        if (::geteuid() == 0)
            ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        // A stand-in for the desktop's opener that records what it was asked to open.
        const auto bin = home_ / "bin";
        yvtest::writeFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened().string() + "'\n");
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
        static const std::string path = ::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin";
        ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    }

    std::filesystem::path opened() const { return home_ / "opened.txt"; }
    std::string openedText() const
    {
        return std::filesystem::exists(opened()) ? yvtest::readFile(opened()) : std::string();
    }

    // The first process, started and through its launch.
    std::unique_ptr<e2etest::ProgramProcess> startFirst(yvtest::LocalDriveService& service)
    {
        auto first = std::make_unique<e2etest::ProgramProcess>(YV_GUI_PROGRAM, serviceOptions(service));
        EXPECT_TRUE(first->waitForOutput("login requested", 20s)) << first->output;
        return first;
    }

    std::optional<int> runSecond(yvtest::LocalDriveService& service, const std::vector<std::string>& extra = {})
    {
        auto options = serviceOptions(service);
        options.insert(options.end(), extra.begin(), extra.end());
        e2etest::ProgramProcess second(YV_GUI_PROGRAM, options);
        return second.waitExit(10s);
    }

    std::vector<std::string> serviceOptions(yvtest::LocalDriveService& service) const
    {
        return {"--connect-to",
                "127.0.0.1:" + std::to_string(service.port()),
                "--ca",
                service.caPath().string(),
                "--installer-marker",
                (home_ / "install-marker").string()};
    }

    yvtest::TempDir home_{"yvgui"};

public:
    // The program starts its file-launch helper at launch; one started just before the program ended outlives
    // it (it runs per user until the session's end) and would remake its port in the home being removed.
    ~GuiProgram() override { endProcessesOfThisSession(); }

private:
    void endProcessesOfThisSession() const
    {
        const std::string runtime = "XDG_RUNTIME_DIR=" + (home_.path() / "runtime").string();
        std::vector<pid_t> ended;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const auto name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream environ(entry.path() / "environ", std::ios::binary);
            bool ours = false;
            for (std::string variable; std::getline(environ, variable, '\0') && !ours;)
                ours = variable == runtime;
            const auto pid = static_cast<pid_t>(std::stol(name));
            if (ours && pid != ::getpid() && ::kill(pid, SIGTERM) == 0)
                ended.push_back(pid);
        }
        for (const auto pid : ended)
            if (!yvtest::waitFor([pid] { return ::kill(pid, 0) != 0; }, 5s))
                ::kill(pid, SIGKILL);
    }
};

TEST_F(GuiProgram, LaunchAsksForAnUpdateThenRequestsALogin)
{
    const yvtest::TempDir data;
    yvtest::LocalDriveService service({.dataFolder = data.path()});
    e2etest::ProgramProcess program(YV_GUI_PROGRAM, serviceOptions(service));
    ASSERT_TRUE(program.waitForOutput("login requested", 20s)) << program.output;
    EXPECT_NE(program.output.find("tray icon shown"), std::string::npos);
    EXPECT_EQ(program.count("login requested"), 1u);
    EXPECT_EQ(service.control().requestsTo("/drive/api/before/getnotices").size(), 1u);
    EXPECT_TRUE(program.running());
}

// SIGTERM and SIGINT take Quit's road: sync logged out by the command and again at termination, the database
// closed, exit status 0. The login page still loads then: the quit neither waits out the shared work's bound
// nor lets the browser profile go before its page.
TEST_F(GuiProgram, TerminationSignalsQuitCleanly)
{
    const yvtest::TempDir data;
    yvtest::LocalDriveService service({.dataFolder = data.path()});
    for (const int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        e2etest::ProgramProcess program(YV_GUI_PROGRAM, serviceOptions(service));
        ASSERT_TRUE(program.waitForOutput("login requested", 20s)) << program.output;
        program.signal(number);
        EXPECT_TRUE(program.waitForOutput("terminated", 20s)) << program.output;
        const auto status = program.waitExit(20s);
        ASSERT_TRUE(status) << program.output;
        EXPECT_EQ(*status, 0) << program.output;
        EXPECT_EQ(program.count("sync logged out"), 2u) << program.output;
        EXPECT_EQ(program.count("database closed"), 1u) << program.output;
        EXPECT_EQ(program.count("terminated"), 1u) << program.output;
        EXPECT_EQ(program.count("ending without clean-up"), 0u) << program.output;
        EXPECT_EQ(program.count("Expect troubles"), 0u) << program.output;
        // The remote log's store was closed on the way out: no write-ahead log of it for the next start to read.
        // (Without a keyring here to keep its key, the store kept its records in memory: no file at all.)
        std::vector<std::string> logStores;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path()))
            if (entry.path().filename().string().starts_with("log.plist"))
                logStores.push_back(entry.path().filename().string());
        EXPECT_TRUE(logStores.empty() || logStores == std::vector<std::string>{"log.plist"}) << logStores.size();
    }
}

// Sleep and wake from a stand-in logind: the sleep logs sync out while the delay lock is held, the lock is let go
// after it and taken again at wake; with no keyring to keep the cookies the program does not relaunch and asks
// for a login again.
TEST_F(GuiProgram, SleepAndWakeFromLogind)
{
    const yvtest::PrivateBus bus;
    if (bus.address().empty())
        GTEST_SKIP() << bus.failure();
    yvtest::StandInLogind logind(bus.address());
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    // No session bus, so no keyring: the wake cannot keep the cookies. The address names a socket that does not
    // exist: with none at all the bus library would launch a bus of its own on the display, whose keyring then
    // waits for a password prompt nobody answers.
    const yvtest::TempDir data;
    const char* sessionBus = ::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string keptSessionBus = sessionBus ? sessionBus : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (data.path() / "no-bus").string()).c_str(), 1);
    yvtest::LocalDriveService service({.dataFolder = data.path()});
    e2etest::ProgramProcess program(YV_GUI_PROGRAM, serviceOptions(service));
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (sessionBus)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", keptSessionBus.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(program.waitForOutput("login requested", 20s)) << program.output;
    EXPECT_EQ(program.count("no sleep events"), 0u) << program.output;
    ASSERT_EQ(logind.requests(), (std::vector<std::string>{"sleep/delay"}));
    logind.prepareForSleep(true);
    ASSERT_TRUE(program.waitForOutput("will sleep", 10s)) << program.output;
    ASSERT_TRUE(program.waitForOutput("sync logged out", 10s)) << program.output;
    for (int wait = 0; wait < 100 && logind.held(0); ++wait)
        std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(logind.held(0));
    logind.prepareForSleep(false);
    ASSERT_TRUE(program.waitForOutput("did wake", 10s)) << program.output;
    // The keyring refused the cookies: a login two seconds later, in this process.
    for (int wait = 0; wait < 100 && program.count("login requested") < 2; ++wait)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(program.count("login requested"), 2u) << program.output;
    EXPECT_EQ(logind.requests().size(), 2u);
    EXPECT_TRUE(program.running());
}

// Before its first login the program starts the file-launch helper and asks a running one to start again.
TEST_F(GuiProgram, LaunchAsksTheFileLaunchHelperToRelaunch)
{
    const yvtest::TempDir data;
    yvtest::LocalDriveService service({.dataFolder = data.path()});
    e2etest::HelperEnd helper;
    e2etest::ProgramProcess program(YV_GUI_PROGRAM, serviceOptions(service));
    ASSERT_TRUE(program.waitForOutput("login requested", 20s)) << program.output;
    EXPECT_EQ(helper.waitForMessages(1, 10s), (std::vector<e2etest::HelperEnd::Message>{{200, "relaunch"}}));
    // Logged out: a request is refused as the helper's no-network case.
    EXPECT_EQ(helper.ask("/somewhere/a.txt", 101), "logout or no network");
    EXPECT_EQ(helper.waitForMessages(2, 10s).back(), (e2etest::HelperEnd::Message{103, "/somewhere/a.txt"}));
}

// A later start without a URL asks the running program to reopen (the login window, logged out) and ends; the
// sync folder opens only when nobody takes the request.
TEST_F(GuiProgram, SecondStartWithoutUrlReopensTheProgramAndEnds)
{
    const yvtest::TempDir data;
    yvtest::LocalDriveService service({.dataFolder = data.path()});
    const auto root = home_ / "home" / "Kalto Pemra Drive";
    YVPreferences::setUserIDNum("1001");
    std::filesystem::create_directories(YVPreferences::newPersonalLogDirectory());
    YVPreferences::setUrlFormatRootDirectory(root.string());
    auto first = startFirst(service);
    EXPECT_EQ(runSecond(service), 0);
    ASSERT_TRUE(first->waitForOutput("reopen requested", 5s)) << first->output;
    // Logged out: a login request, which brings the login window forward.
    EXPECT_TRUE(yvtest::waitFor([&] { return first->count("login requested") == 2u; }, 5s)) << first->output;
    EXPECT_EQ(openedText(), "");
    EXPECT_TRUE(first->running());

    // The running program stopped answering: the sync folder is what a later start shows.
    first->signal(SIGSTOP);
    EXPECT_EQ(runSecond(service), 0);
    EXPECT_EQ(openedText(), root.string() + "\n");
    first->signal(SIGCONT);
}

// --version names the program and its version and starts nothing: no display, no settings, no instance.
TEST_F(GuiProgram, VersionOfBothProgramsStartsNothing)
{
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("DISPLAY");
    for (const auto& [program, name] : {std::pair{YV_GUI_PROGRAM, "yorvi-sync"}, {YV_HEADLESS_PROGRAM, "yorvi-sync-headless"}}) {
        SCOPED_TRACE(name);
        e2etest::ProgramProcess process(program, {"--version"});
        ASSERT_EQ(process.waitExit(10s), 0) << process.output;
        EXPECT_TRUE(process.output.starts_with(std::string(name) + " 1.")) << process.output;
        EXPECT_EQ(std::count(process.output.begin(), process.output.end(), '\n'), 1) << process.output;
    }
    EXPECT_FALSE(std::filesystem::exists(home_ / "runtime" / "yorvi")) << "the single-instance channel was made";
    EXPECT_TRUE(std::filesystem::is_empty(home_ / "config")) << "settings were written";
}

TEST_F(GuiProgram, SecondStartWithUrlHandsItToTheFirstOnce)
{
    const yvtest::TempDir data;
    yvtest::LocalDriveService service({.dataFolder = data.path()});
    auto first = startFirst(service);
    EXPECT_EQ(runSecond(service, {"yorvi://more/auth/sso%2Fdone"}), 0);
    ASSERT_TRUE(first->waitForOutput("redirectUrl received: more/auth/sso/done", 5s)) << first->output;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(first->count("redirectUrl received:"), 1u);
    EXPECT_EQ(openedText(), "");
}

TEST_F(GuiProgram, StoppedFirstProcessIsGivenUpWithinTheBound)
{
    const yvtest::TempDir data;
    yvtest::LocalDriveService service({.dataFolder = data.path()});
    auto first = startFirst(service);
    first->signal(SIGSTOP);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runSecond(service, {"yorvi://more/auth/sso%2Fdone"}), 0);
    // A second start that waited for the stopped one would never end; a loaded machine adds seconds to the bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    first->signal(SIGCONT);
}

TEST_F(GuiProgram, LockLeftByAKilledFirstProcessDoesNotStopTheNextStart)
{
    const yvtest::TempDir data;
    yvtest::LocalDriveService service({.dataFolder = data.path()});
    {
        auto first = startFirst(service);
        first->signal(SIGKILL);
        EXPECT_EQ(first->waitExit(5s), std::nullopt);
    }
    EXPECT_TRUE(std::filesystem::exists(home_ / "runtime" / "yorvi" / "yorvi-sync.lock"));
    auto next = startFirst(service);
    EXPECT_TRUE(next->running());
    EXPECT_EQ(next->count("already running"), 0u);
}

// A fresh start logs in through the login window's browser on the service's login pages (the page fills in
// the password as the user would); with the access guard running and armed, the chain after the login opens
// the user's database, marks the sync root as the user's and starts sync: a file added on the service comes
// down.
// An environment variable set for a scope, as it was again after it; an empty value leaves it alone.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name)
    {
        if (value.empty())
            return;
        const char* before = ::getenv(name);
        before_ = before ? std::optional<std::string>(before) : std::nullopt;
        ::setenv(name, value.c_str(), 1);
        set_ = true;
    }
    ~ScopedVariable()
    {
        if (!set_)
            return;
        if (before_)
            ::setenv(name_, before_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> before_;
    bool set_ = false;
};

// The signed-in program of the tests below, started on a virtual display against a service of its own.
class SignedInProgram
{
public:
    // False, with the reason in `skipReason`, where no display can be had. A `sessionBus` given is the
    // program's desktop session bus.
    bool start(const std::filesystem::path& home, const std::vector<std::string>& serviceOptions,
               yvtest::LocalDriveService& service, const std::filesystem::path& sessionFile,
               const std::string& sessionBus = {})
    {
        const ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", sessionBus);
        if (display_.name().empty()) {
            skipReason = "Xvfb is not installed";
            return false;
        }
        ::setenv("DISPLAY", display_.name().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        const auto session = nlohmann::json::parse(yvtest::readFile(sessionFile));
        service.control().setSession({{"fillLoginForm", true}});
        email = session.at("email");
        userIdNo = session.at("userIdNo");

        // The user synced on this machine before (the headless program chose the sync root and its selection),
        // with a sync root that carries no owner mark yet.
        root = home / "home" / "Kalto Pemra Drive";
        {
            e2etest::ProgramProcess headless(YV_HEADLESS_PROGRAM,
                                             {"--session", sessionFile.string(), "--sync-root-parent",
                                              (home / "home").string(), "--connect-to",
                                              "127.0.0.1:" + std::to_string(service.port()), "--ca",
                                              service.caPath().string()});
            EXPECT_TRUE(headless.waitForOutput("syncing", 60s)) << headless.output;
            headless.signal(SIGTERM);
            EXPECT_TRUE(headless.waitExit(20s)) << headless.output;
        }
        ::removexattr(root.c_str(), "user.yorvi_root_userid");
        if (beforeLaunch)
            beforeLaunch();
        YVUserDefaults::setObject("LastUsername", email);
        YVPreferences::setUsedDrive(true);
        const auto guardSocket = home / "guard" / "guard.sock";
        std::filesystem::create_directories(guardSocket.parent_path());
        guard_ = std::make_unique<yvtest::StandInGuard>(guardSocket);

        auto options = serviceOptions;
        options.insert(options.end(), {"--mqtt", "127.0.0.1:" + std::to_string(service.brokerPort()),
                                       "--guard-socket", guardSocket.string()});
        program = std::make_unique<e2etest::ProgramProcess>(YV_GUI_PROGRAM, options);
        // Ended by the chain's line or by a failed login, whichever comes.
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        while (std::chrono::steady_clock::now() < deadline && program->count("login failed") == 0 &&
               !program->waitForOutput("logged in as", 1s)) {
        }
        return true;
    }

    // Run once the earlier user's sync is over, before the program starts.
    std::function<void()> beforeLaunch;
    std::string skipReason;
    std::string email;
    std::string userIdNo;
    std::filesystem::path root;
    std::unique_ptr<e2etest::ProgramProcess> program;

private:
    const yvtest::VirtualDisplay display_{"1280x1024x24"};
    std::unique_ptr<yvtest::StandInGuard> guard_;
};

// A fresh start logs in through the login window's browser on the service's login pages (the page fills in
// the password as the user would); with the access guard running and armed, the chain after the login opens
// the user's database, marks the sync root as the user's and starts sync: a file added on the service comes
// down.
TEST_F(GuiProgram, LogsInThroughTheLoginWindowAndOpensTheDatabase)
{
    const yvtest::TempDir data;
    const auto sessionFile = data.path() / "session.json";
    yvtest::LocalDriveService service({.dataFolder = data.path() / "service", .broker = true, .demoAccount = sessionFile});
    SignedInProgram signedIn;
    if (!signedIn.start(home_.path(), serviceOptions(service), service, sessionFile))
        GTEST_SKIP() << signedIn.skipReason;
    auto& program = *signedIn.program;
    ASSERT_EQ(program.count("logged in as " + signedIn.email + ", database open"), 1u) << program.output;
    ASSERT_TRUE(program.waitForOutput("sync started", 20s)) << program.output;
    EXPECT_EQ(YVFileExtraPropertyHelper::getExtraProperty(signedIn.root.string(), YVSyncRootChange::kRootUserIdAttribute),
              signedIn.userIdNo);
    service.control().makeFile(service.control().personalRootKey(), "From the service.txt", "down\n");
    const auto local = signedIn.root / "My Drive.localized" / "From the service.txt";
    // It comes down as a placeholder of its size; its content is fetched when it is opened.
    std::error_code error;
    EXPECT_TRUE(yvtest::waitFor([&] { return std::filesystem::file_size(local, error) == 5 && !error; }, 60s))
        << program.output;
    EXPECT_EQ(program.count("login failed"), 0u) << program.output;
    EXPECT_TRUE(program.running());
}

// The signed-in program on a desktop session of the test's own: a private session bus, on which a test puts
// its stand-ins before signIn() starts the program against a demo account of a service of the test's own.
class GuiProgramOnDesktop : public GuiProgram
{
protected:
    void SetUp() override
    {
        GuiProgram::SetUp();
        // Started in the test's own home: services the bus starts inherit it.
        bus_ = std::make_unique<yvtest::PrivateBus>();
        if (bus_->address().empty())
            GTEST_SKIP() << bus_->failure();
        service_ = std::make_unique<yvtest::LocalDriveService>(yvtest::LocalDriveServiceOptions{
            .dataFolder = data_.path() / "service", .broker = true, .demoAccount = sessionFile()});
    }

    const std::string& busAddress() const { return bus_->address(); }
    yvtest::LocalDriveService& service() { return *service_; }
    std::filesystem::path sessionFile() const { return data_.path() / "session.json"; }
    // The content the service keeps for the file `name` of My Drive; "(none)" when there is none.
    std::string serverContent(const std::string& name)
    {
        const auto item = service().control().itemAtPath(service().control().personalRootKey(), "/" + name);
        return item
                   ? yvtest::readFile(data_.path() / "service" / "content" / item->at("resourceKey").get<std::string>())
                   : std::string("(none)");
    }

    // Starts the program and returns once its sync started; skips where no display can be had.
    void signIn()
    {
        if (!signedIn.start(home_.path(), serviceOptions(service()), service(), sessionFile(), busAddress()))
            GTEST_SKIP() << signedIn.skipReason;
        auto& program = *signedIn.program;
        ASSERT_EQ(program.count("logged in as " + signedIn.email + ", database open"), 1u) << program.output;
        ASSERT_TRUE(program.waitForOutput("sync started", 20s)) << program.output;
    }
    bool signedInAndSyncing() const { return !IsSkipped() && !HasFailure(); }

private:
    std::unique_ptr<yvtest::PrivateBus> bus_;
    const yvtest::TempDir data_;
    std::unique_ptr<yvtest::LocalDriveService> service_;

protected:
    // Last: the program ends before its service and its bus.
    SignedInProgram signedIn;
};

// Signed in on a desktop session: five files locked by another user within a second are told in one
// notification naming the first and the number of the others.
TEST_F(GuiProgramOnDesktop, LockNoticesOfABurstShowAsOneNotification)
{
    yvtest::StandInNotificationService notifications(busAddress());
    signIn();
    if (!signedInAndSyncing())
        return;
    auto& program = *signedIn.program;

    std::vector<std::string> keys;
    for (int number = 1; number <= 5; ++number)
        keys.push_back(
            service()
                .control()
                .makeFile(service().control().personalRootKey(), "locked-" + std::to_string(number) + ".txt", "x\n")
                .at("resourceKey"));
    const auto myDrive = signedIn.root / "My Drive.localized";
    ASSERT_TRUE(yvtest::waitFor([&] { return std::filesystem::exists(myDrive / "locked-5.txt"); }, 60s))
        << program.output;
    for (const auto& key : keys)
        service().control().post("/store/lock", {{"resourceKey", key}, {"userId", "other-user"}});

    const auto lockNotices = [&] {
        const auto calls = notifications.notified();
        return std::count_if(calls.begin(), calls.end(),
                             [](const yvtest::NotifyCall& call) { return call.summary.ends_with("locked"); });
    };
    ASSERT_TRUE(yvtest::waitFor([&] { return lockNotices() >= 1; }, 30s))
        << ::testing::PrintToString(notifications.notified()) << program.output;
    // A later one would have come within the quiet second after the first.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(lockNotices(), 1) << ::testing::PrintToString(notifications.notified());
    for (const auto& call : notifications.notified())
        if (call.summary.ends_with("locked")) {
            EXPECT_EQ(call.summary, "Files locked");
            EXPECT_NE(call.body.find("\"locked-1.txt\" and 4 others"), std::string::npos) << call;
        }
    EXPECT_TRUE(program.running());
}

// Signed in on a desktop session whose notices have buttons: the lock notice's second button turns lock
// notices off, so a later lock tells nothing; a notice that goes by itself (a folder shared with the user) is
// closed about six seconds after it showed.
TEST_F(GuiProgramOnDesktop, LockNoticesTurnedOffFromTheirButtonAndPlainNoticesCloseByThemselves)
{
    yvtest::StandInNotificationService notifications(busAddress(), {"actions", "body", "persistence"});
    signIn();
    if (!signedInAndSyncing())
        return;
    auto& program = *signedIn.program;

    std::vector<std::string> keys;
    for (const char* name : {"first.txt", "second.txt"})
        keys.push_back(
            service().control().makeFile(service().control().personalRootKey(), name, "x\n").at("resourceKey"));
    const auto myDrive = signedIn.root / "My Drive.localized";
    ASSERT_TRUE(yvtest::waitFor([&] { return std::filesystem::exists(myDrive / "second.txt"); }, 60s))
        << program.output;
    // The id the desktop gave the first notice whose summary and body match, 0 for none yet.
    const auto noticeId = [&](const std::string& summaryEnd, const std::string& inBody) {
        const auto calls = notifications.notified();
        for (std::size_t at = 0; at < calls.size(); ++at)
            if (calls[at].summary.ends_with(summaryEnd) && calls[at].body.find(inBody) != std::string::npos)
                return static_cast<std::uint32_t>(at + 1);
        return 0u;
    };
    const auto closed = [&](std::uint32_t id) {
        const auto ids = notifications.closed();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };

    service().control().post("/store/lock", {{"resourceKey", keys[0]}, {"userId", "other-user"}});
    ASSERT_TRUE(yvtest::waitFor([&] { return noticeId("locked", "first.txt") != 0; }, 30s))
        << ::testing::PrintToString(notifications.notified()) << program.output;
    const auto lockNotice = noticeId("locked", "first.txt");
    const auto shown = notifications.notified().at(lockNotice - 1);
    ASSERT_EQ(shown.actions.size(), 6u) << shown;
    EXPECT_EQ(shown.actions[4], "action");
    // The user presses the second button: the program answers by closing the notice.
    notifications.invokeAction(lockNotice, "action");
    ASSERT_TRUE(yvtest::waitFor([&] { return closed(lockNotice); }, 10s)) << program.output;
    EXPECT_LT(*notifications.shownFor(lockNotice), 5s) << "closed by the click, not by the time";

    // A later lock, then a share: the share's notice comes after the lock was handled; a lock notice would
    // follow its burst's quiet second.
    service().control().post("/store/lock", {{"resourceKey", keys[1]}, {"userId", "other-user"}});
    service().control().post(
        "/share/add", {{"name", "Plans"}, {"ownerId", "owner9"}, {"ownerName", "Owner Nine"}, {"userName", "Nine"}});
    ASSERT_TRUE(yvtest::waitFor([&] { return noticeId("", "Plans") != 0; }, 30s))
        << ::testing::PrintToString(notifications.notified()) << program.output;
    const auto shareNotice = noticeId("", "Plans");
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(noticeId("locked", "second.txt"), 0u) << ::testing::PrintToString(notifications.notified());

    // Shown without buttons and not resident, then closed by the program about six seconds on.
    EXPECT_TRUE(notifications.notified().at(shareNotice - 1).actions.empty());
    ASSERT_TRUE(yvtest::waitFor([&] { return closed(shareNotice); }, 20s))
        << ::testing::PrintToString(notifications.closed()) << program.output;
    const auto upFor = *notifications.shownFor(shareNotice);
    EXPECT_GE(upFor, 5900ms);
    // A loaded machine may add a few seconds to the program's timer.
    EXPECT_LT(upFor, 12s);
    EXPECT_TRUE(program.running());
}

// On a desktop whose panel hosts tray items over the bus, the tray's menu as the panel reads it: its first
// row tells the sync state, and while a pass runs its icon swaps frames about ten times a second, with the
// tray icon itself changing too; once the pass is over the row says so and stays still.
TEST_F(GuiProgramOnDesktop, TrayMenuFirstRowShowsTheSyncStateAndAnimatesWhileSyncing)
{
    yvtest::StandInStatusNotifierWatcher panel(busAddress());
    signIn();
    if (!signedInAndSyncing())
        return;
    auto& program = *signedIn.program;
    ASSERT_TRUE(yvtest::waitFor([&] { return panel.hasItem(); }, 10s)) << program.output;
    ASSERT_TRUE(panel.watchFirstItem());
    const auto firstRow = [&] {
        const auto rows = panel.menuRows();
        return rows.empty() ? yvtest::TrayMenuRow{} : rows.front();
    };
    ASSERT_TRUE(yvtest::waitFor([&] { return firstRow().label.starts_with("Up to date"); }, 60s))
        << firstRow().label << program.output;

    // A pass that takes seconds: files to upload to a slow service.
    service().control().setLatency(1s);
    const auto myDrive = signedIn.root / "My Drive.localized";
    for (int number = 1; number <= 6; ++number)
        yvtest::writeFile(myDrive / ("up-" + std::to_string(number) + ".txt"), "up " + std::to_string(number) + "\n");
    ASSERT_TRUE(yvtest::waitFor([&] { return firstRow().label.starts_with("Syncing"); }, 30s))
        << firstRow().label << program.output;
    const auto row = firstRow();
    const auto from = std::chrono::steady_clock::now();
    const auto trayIcon = panel.itemIconPixmap();
    // Watched for two seconds, or until the pass is over.
    auto to = from;
    while (to - from < 2s && firstRow().label.starts_with("Syncing")) {
        std::this_thread::sleep_for(100ms);
        to = std::chrono::steady_clock::now();
    }
    ASSERT_GE(to - from, 1s) << "the pass ended too soon to watch: " << firstRow().label;
    // The frames: each change of the row's icon to other bytes than the last one.
    std::size_t swaps = 0;
    std::vector<std::uint8_t> last = row.iconData;
    for (const auto& change : panel.iconChanges()) {
        if (change.id != row.id || change.at < from || change.at > to)
            continue;
        swaps += change.iconData != last ? 1 : 0;
        last = change.iconData;
    }
    const double perSecond = swaps / std::chrono::duration<double>(to - from).count();
    RecordProperty("rowFramesPerSecond", std::to_string(perSecond));
    EXPECT_GE(perSecond, 5) << swaps << " swaps";
    EXPECT_LE(perSecond, 15) << swaps << " swaps";
    const auto newIcons = panel.newIcons();
    const auto trayChanges =
        std::count_if(newIcons.begin(), newIcons.end(), [&](const auto& at) { return at >= from && at <= to; });
    EXPECT_GE(trayChanges, 1);
    EXPECT_FALSE(trayIcon.empty());

    // Once the pass is over the row holds its still image: no other icon shows while it says so. A pass that
    // the uploads' own changes start anew is waited out.
    service().control().setLatency(0ms);
    std::size_t framesWhileUpToDate = 0;
    bool watchedUpToDate = false;
    for (int attempt = 0; attempt < 5 && !watchedUpToDate; ++attempt) {
        ASSERT_TRUE(yvtest::waitFor([&] { return firstRow().label.starts_with("Up to date"); }, 60s))
            << firstRow().label << program.output;
        const auto stillFrom = std::chrono::steady_clock::now();
        const auto stillIcon = firstRow().iconData;
        watchedUpToDate = true;
        for (int tick = 0; tick < 6 && watchedUpToDate; ++tick) {
            std::this_thread::sleep_for(100ms);
            watchedUpToDate = firstRow().label.starts_with("Up to date");
        }
        const auto changes = panel.iconChanges();
        framesWhileUpToDate = std::count_if(changes.begin(), changes.end(), [&](const auto& change) {
            return change.id == row.id && change.at > stillFrom && change.iconData != stillIcon;
        });
    }
    EXPECT_TRUE(watchedUpToDate);
    EXPECT_EQ(framesWhileUpToDate, 0u) << "the row still swaps frames";
    EXPECT_TRUE(program.running());
}

// The program's windows as a user at the display finds them: mapped and with their title.
class DisplayUser
{
public:
    static bool available() { return platform::runProcess({"xdotool", "--version"}).succeeded(); }

    // Ids of the shown questions titled exactly `title`: the welcome window a new user gets beside them bears
    // the product's name too and is told apart by its size.
    static std::vector<std::string> windowsTitled(const std::string& title)
    {
        const auto result = platform::runProcess({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
        std::vector<std::string> ids;
        std::istringstream lines(result.output);
        for (std::string id; std::getline(lines, id);)
            if (!id.empty() &&
                platform::runProcess({"xdotool", "getwindowgeometry", id}).output.find(kWelcomeSize) ==
                    std::string::npos)
                ids.push_back(id);
        return ids;
    }

    // The titles of all shown windows, one a line: what the display holds when an awaited window is missing.
    static std::string shownTitles()
    {
        const auto ids = platform::runProcess({"xdotool", "search", "--onlyvisible", "--name", ""});
        std::string titles;
        std::istringstream lines(ids.output);
        for (std::string id; std::getline(lines, id);)
            if (!id.empty())
                titles += id + " '" + platform::runProcess({"xdotool", "getwindowname", id}).output + "'\n";
        return titles.empty() ? "(none)\n" : titles;
    }

    // Waits for a window titled `title` other than those answered before, brings it the keyboard's focus
    // and types `keys` into it; false when none comes in time.
    bool answerNext(const std::string& title, const std::vector<std::string>& keys, std::chrono::seconds within)
    {
        std::string window;
        const bool shown = yvtest::waitFor(
            [&] {
                for (const auto& id : windowsTitled(title))
                    if (std::find(answered_.begin(), answered_.end(), id) == answered_.end())
                        window = id;
                return !window.empty();
            },
            within);
        if (!shown)
            return false;
        answered_.push_back(window);
        // The window takes the focus as it would from a click on it; its first field gets the keyboard.
        if (!platform::runProcess({"xdotool", "windowfocus", "--sync", window}).succeeded())
            return false;
        std::this_thread::sleep_for(300ms);
        std::vector<std::string> typing{"xdotool", "key", "--delay", "150"};
        typing.insert(typing.end(), keys.begin(), keys.end());
        return platform::runProcess(typing).succeeded();
    }

private:
    static constexpr const char* kWelcomeSize = "Geometry: 420x560";
    std::vector<std::string> answered_;
};

// What a program that stopped answering was doing: its threads' stacks (where gdb is installed), then, once
// it has ended and flushed its log, the last lines of the log day files under `home`.
std::string whatTheProgramWasDoing(e2etest::ProgramProcess& program, const std::filesystem::path& home)
{
    std::string report;
    if (platform::runProcess({"gdb", "--version"}).succeeded())
        report += platform::runProcess({"gdb", "-p", std::to_string(program.pid()), "-batch", "-ex",
                                        "thread apply all bt 30"})
                      .output;
    program.signal(SIGTERM);
    program.waitExit(20s);
    std::deque<std::string> lines;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
        if (entry.path().extension() == ".slog")
            for (auto& line : yvtest::readSlogLines(entry.path(), yvtest::logCollectorPrivateKey())) {
                lines.push_back(std::move(line));
                if (lines.size() > 400)
                    lines.pop_front();
            }
    for (const auto& line : lines)
        report += line;
    return report;
}

// Three files changed both here and on the service while the program was not running: the first pass asks
// about each conflict. The user lets the newer copy win for the first (the local copies are the newer ones,
// so its bytes end up on the service), then skips the second and applies that to all: the question does not
// come again and the last file is skipped too; skipped files keep both copies as they were.
TEST_F(GuiProgramOnDesktop, ConflictQuestionAnsweredAtTheDisplayReachesTheEngine)
{
    if (!DisplayUser::available())
        GTEST_SKIP() << "xdotool is not installed";
    const std::vector<std::string> names{"clash-1.txt", "clash-2.txt", "clash-3.txt"};
    auto& control = service().control();
    for (const auto& name : names)
        control.makeFile(control.personalRootKey(), name, "server v1 " + name + "\n");
    const auto myDrive = home_.path() / "home" / "Kalto Pemra Drive" / "My Drive.localized";
    signedIn.beforeLaunch = [&] {
        for (const auto& name : names) {
            control.makeFile(control.personalRootKey(), name, "server v2 " + name + "\n");
            // A new local file in its place, later than the service's copy.
            std::filesystem::remove(myDrive / name);
            yvtest::writeFile(myDrive / name, "local v2, longer " + name + "\n");
            std::filesystem::last_write_time(myDrive / name, std::filesystem::file_time_type::clock::now() + 60s);
        }
    };
    signIn();
    if (!signedInAndSyncing())
        return;
    auto& program = *signedIn.program;

    DisplayUser user;
    const std::string title = "Yorvi Sync";
    // The apply-to-all box has the focus first. Two tabs reach the second button, "newer wins", and space
    // presses it; then space ticks the box and Return presses the default button, "skip".
    ASSERT_TRUE(user.answerNext(title, {"Tab", "Tab", "space"}, 60s)) << "shown windows:\n"
                                                                      << DisplayUser::shownTitles() << program.output
                                                                      << whatTheProgramWasDoing(program, home_.path());
    ASSERT_TRUE(user.answerNext(title, {"space", "Return"}, 30s)) << program.output;

    const auto localOf = [&](const std::string& name) { return "local v2, longer " + name + "\n"; };
    const auto settled = [&] {
        int skipped = 0;
        int newerWon = 0;
        for (const auto& name : names) {
            const auto local = yvtest::readFile(myDrive / name);
            const auto server = serverContent(name);
            skipped += local == localOf(name) && server == "server v2 " + name + "\n";
            newerWon += local == localOf(name) && server == localOf(name);
        }
        return skipped == 2 && newerWon == 1;
    };
    EXPECT_TRUE(yvtest::waitFor(settled, 60s)) << [&] {
        std::string state;
        for (const auto& name : names)
            state += name + ": local '" + yvtest::readFile(myDrive / name) + "' server '" + serverContent(name) + "'\n";
        return state + program.output;
    }();
    // The rest of the pass took the answer given for all: no third question.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(DisplayUser::windowsTitled(title), std::vector<std::string>{}) << "asked again";
    EXPECT_TRUE(program.running());
}

// With automatic login on, the first login keeps its cookies in the keyring; a second start logs in silently
// from them, with nobody at the login page.
class GuiProgramKeyring : public yvtest::KeyringSessionTest
{
};

TEST_F(GuiProgramKeyring, SecondStartLogsInSilentlyFromTheKeyring)
{
    if (!enterSession())
        return;
    const yvtest::VirtualDisplay display("1280x1024x24");
    if (display.name().empty())
        GTEST_SKIP() << "Xvfb is not installed";
    ::setenv("DISPLAY", display.name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (::geteuid() == 0)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    const auto runtime = home.root() / "runtime";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const yvtest::TempDir data;
    const auto sessionFile = data.path() / "session.json";
    yvtest::LocalDriveService service({.dataFolder = data.path() / "service", .broker = true, .demoAccount = sessionFile});
    const auto session = nlohmann::json::parse(yvtest::readFile(sessionFile));
    service.control().setSession({{"fillLoginForm", true}});
    const std::string email = session.at("email");
    YVUserDefaults::setObject("LastUsername", email);
    YVPreferences::setUserIDNum(session.at("userIdNo").get<std::string>());
    std::filesystem::create_directories(YVPreferences::newPersonalLogDirectory());
    YVPreferences::setAutoLoginEnabled(true);
    // The administrator allows automatic login; a refusal, which the program learns after each login,
    // turns it off.
    service.control().post("/admin-functions", {{"list",
                                                 {{{"functionAuth", true},
                                                   {"functionCode", "F056"},
                                                   {"userIdNo", session.at("userIdNo").get<std::string>()}}}}});
    const std::vector<std::string> options{"--connect-to", "127.0.0.1:" + std::to_string(service.port()), "--ca",
                                           service.caPath().string(), "--mqtt",
                                           "127.0.0.1:" + std::to_string(service.brokerPort())};
    const auto loggedIn = [&](e2etest::ProgramProcess& program) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline && program.count("login failed") == 0 &&
               !program.waitForOutput("logged in as", 1s)) {
        }
        return program.count("logged in as " + email + ", database open") == 1;
    };
    {
        e2etest::ProgramProcess first(YV_GUI_PROGRAM, options);
        ASSERT_TRUE(loggedIn(first)) << first.output;
        // Kept at the end of the chain's logged-in step.
        const auto kept = std::chrono::steady_clock::now() + 10s;
        while (!YVLoginCookieManager::getCookieDataFromKeyChain(email) && std::chrono::steady_clock::now() < kept)
            std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(YVLoginCookieManager::getCookieDataFromKeyChain(email)) << first.output;
        first.signal(SIGTERM);
        first.waitExit(10s);
    }
    EXPECT_TRUE(YVPreferences::isAutoLoginEnabled());
    // Nobody fills in the login page now: only the kept cookies can log in.
    service.control().setSession({{"fillLoginForm", false}});
    e2etest::ProgramProcess second(YV_GUI_PROGRAM, options);
    ASSERT_TRUE(loggedIn(second)) << second.output;
    second.signal(SIGTERM);
    second.waitExit(10s);

    // The log library's queue of remote lines is enciphered under the key the keyring keeps: nothing of the
    // user's lines, not even that it is a database, can be read on disk.
    const auto queue = home.root() / "home/.local/share/KaltoPemraDrive/com.calvero.vantor/dataBase";
    ASSERT_TRUE(std::filesystem::exists(queue / "log.plist")) << second.output;
    EXPECT_FALSE(std::filesystem::exists(queue / "log.plist-wal")) << "the store is closed on the way out";
    EXPECT_GT(std::filesystem::file_size(queue / "log.plist"), 0u);
    EXPECT_FALSE(yvtest::fileTreeContains(queue, email));
    EXPECT_FALSE(yvtest::fileTreeContains(queue, "SQLite format 3"));
    std::string kept;
    const std::string file = (queue / "log.plist").string();
    ASSERT_TRUE(platform::Keyring::createSecretService()->password(VantorStoreKey::kKeyringService, file, kept).ok());
    const auto key = VantorStoreKey::forDatabase(file);
    ASSERT_TRUE(key);
    EXPECT_TRUE(VantorDataBase(file, *key).isReady());
}

} // namespace

// A forced update before login: no login is asked for; the package comes down from the service and, signed
// with the service's key rather than the release key, never reaches the installer: the program quits.
TEST_F(GuiProgram, ForcedUpdateBeforeLoginDownloadsRefusesAForeignSignatureAndQuits)
{
    const yvtest::TempDir data;
    yvtest::LocalDriveService service({.dataFolder = data.path()});
    service.control().post("/updates", {{"name", "yorvi-sync"},
                                        {"version", "99.0.0"},
                                        {"forced", true},
                                        {"baseUrl", "https://127.0.0.1:" + std::to_string(service.port())}});
    e2etest::ProgramProcess program(YV_GUI_PROGRAM, serviceOptions(service));
    const auto status = program.waitExit(30s);
    ASSERT_TRUE(status) << program.output;
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(program.count("login requested"), 0u) << program.output;
    EXPECT_EQ(service.control().requestsTo("/updates/yorvi-sync_99.0.0.deb").size(), 1u);
    EXPECT_EQ(service.control().requestsTo("/updates/yorvi-sync_99.0.0.deb.sig").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(home_.path() / "cache/com.pemramobile.pemradrive/Updater/yorvi-sync.deb"));
}
