// The tour: the shipped tray program as a person meets it, on a virtual display of 1366 x 768 against the local
// drive service. Everything goes through real X events (xdotool) and what the program shows is read as assistive
// technology reads it (AT-SPI): the login page, the welcome window, every pane of the preferences, the status menu
// of the tray, the notices, the failed items with their Sync Now, the conflict question, the mass-delete question,
// the file manager's menu of the drive (the GNOME Files module, loaded here as the file manager loads it) with
// the share-link and history windows it opens. Each window must lie inside the screen's free area and show no key
// of a string table; its picture goes into the build folder as tour_*.png. A second tour runs without a tray: a
// second start brings the login window, then the preferences, back.
#include "KPLogin/Library/CocoaExtension/KPLocalizedString.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/shell/YVStringTables.h"
#include "finder-extension/YVFinderModuleStrings.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/e2e/ProgramProcess.h"
#include "tests/finder-extension/NautilusTestHost.h"
#include "tests/logging/reader/SlogReader.h"
#include "tests/shell/tour/TourDisplay.h"
#include "tests/shell/tour/TourTexts.h"
#include "tests/support/KeyringSession.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/StandInGuard.h"
#include "tests/support/StandInNotificationService.h"
#include "tests/support/TempDir.h"
#include "tests/support/VirtualDisplay.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kWindowWait = 30s;
// The names the program goes by on the accessibility bus.
const std::vector<std::string> kProgram{"yorvi-sync", "Yorvi Sync"};

// Every key of the string tables the shipped programs install whose text is not the key itself (a key such as
// "OK" reads as itself and is no fault), sorted.
std::vector<std::string> keysOfTheStringTables()
{
    std::vector<std::string> keys;
    for (const auto* table : YVStringTables::applicationTables())
        for (const auto& [key, text] : *table)
            if (key != text)
                keys.emplace_back(key.substr(0, key.find(platform::LocalizedStrings::kOneSuffix)));
    for (const auto& key : localizedStringKeys())
        keys.push_back(key);
    for (const char* key : {"hybrid_rightbutten_keeplocal", "hybrid_rightbutten_keeponline"})
        if (YVFinderModuleStrings::localized(key, "en") != key)
            keys.emplace_back(key);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// A program of the tour's desktop (its window manager, the panel's tray) for as long as this lives.
class DesktopProgram
{
public:
    explicit DesktopProgram(std::vector<std::string> command)
    {
        std::vector<char*> argv;
        for (auto& argument : command)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        // It has taken its place on the display once it runs (the manager's, the tray's selection).
        std::this_thread::sleep_for(1s);
    }
    ~DesktopProgram()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    DesktopProgram(const DesktopProgram&) = delete;
    DesktopProgram& operator=(const DesktopProgram&) = delete;
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

// trayer as a panel at the bottom edge: its height is taken off the screen's free area.
std::vector<std::string> trayHost()
{
    return {"trayer", "--edge",        "bottom", "--align",           "right", "--widthtype", "request", "--height",
            "24",     "--SetDockType", "true",   "--SetPartialStrut", "true"};
}

class Tour : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (display_.name().empty())
            GTEST_SKIP() << "Xvfb is not installed";
        if (!platform::runProcess({"xdotool", "--version"}).succeeded())
            GTEST_SKIP() << "xdotool is not installed";
        if (!platform::runProcess({"xwininfo", "-version"}).succeeded())
            GTEST_SKIP() << "xwininfo is not installed";
        for (const auto& [variable, folder] : {std::pair{"HOME", "home"},
                                               {"XDG_CONFIG_HOME", "config"},
                                               {"XDG_DATA_HOME", "data"},
                                               {"XDG_CACHE_HOME", "cache"},
                                               {"XDG_RUNTIME_DIR", "runtime"}}) {
            fs::create_directories(home_.path() / folder);
            ::setenv(variable, (home_.path() / folder).c_str(), 1);
        }
        ::chmod((home_.path() / "runtime").c_str(), 0700);
        ::setenv("DISPLAY", display_.name().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
        ::setenv("LANG", "C.UTF-8", 1);
        // The browser engine refuses its sandbox to root.
        if (::geteuid() == 0)
            ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        // The desktop's opener, standing in: it records what it was asked to open.
        const auto bin = home_.path() / "bin";
        fs::create_directories(bin);
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened().string() << "'\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        static const std::string path = ::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin";
        ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
        // The desktop session: its bus (the accessibility bus starts on it), a notification service and the access
        // guard of the machine.
        bus_ = std::make_unique<yvtest::PrivateBus>();
        if (bus_->address().empty())
            GTEST_SKIP() << bus_->failure();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
        // A desktop login unlocks the user's login keyring; without one the program's first keyring call would
        // wait for a password prompt.
        ASSERT_TRUE(yvtest::startUnlockedLoginKeyring(home_.path())) << "the keyring daemon did not start";
        tour::Texts::beginSession();
        notifications_ = std::make_unique<yvtest::StandInNotificationService>(bus_->address());
        service_ = std::make_unique<yvtest::LocalDriveService>(yvtest::LocalDriveServiceOptions{
            .dataFolder = home_.path() / "service", .broker = true, .demoAccount = sessionFile()});
        const auto session = nlohmann::json::parse(std::ifstream(sessionFile()));
        email_ = session.at("email");
        password_ = session.at("loginPassword");
        fs::create_directories(home_.path() / "guard");
        guard_ = std::make_unique<yvtest::StandInGuard>(home_.path() / "guard" / "guard.sock");
        // A window manager draws the windows' title bars, places them and keeps the panel's place free.
        windowManager_ = std::make_unique<DesktopProgram>(std::vector<std::string>{"openbox"});
        if (!windowManager_->running())
            GTEST_SKIP() << "openbox is not installed";
        keys_ = keysOfTheStringTables();
        ASSERT_GT(keys_.size(), 300u);
    }

    void TearDown() override
    {
        if (program_ && program_->running()) {
            program_->signal(SIGTERM);
            program_->waitExit(20s);
        }
        program_.reset();
        tour::Texts::endSession();
        endHelpersOfThisSession();
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    fs::path sessionFile() const { return home_.path() / "session.json"; }
    fs::path opened() const { return home_.path() / "opened.txt"; }
    fs::path syncRoot() const { return home_.path() / "home" / "Kalto Pemra Drive"; }
    fs::path myDrive() const { return syncRoot() / "My Drive.localized"; }
    yvtest::DriveServiceControl& control() { return service_->control(); }

    std::vector<std::string> programOptions() const
    {
        return {"--connect-to",
                "127.0.0.1:" + std::to_string(service_->port()),
                "--ca",
                service_->caPath().string(),
                "--mqtt",
                "127.0.0.1:" + std::to_string(service_->brokerPort()),
                "--guard-socket",
                (home_.path() / "guard" / "guard.sock").string(),
                "--installer-marker",
                (home_.path() / "install-marker").string()};
    }

    void startProgram()
    {
        program_ = std::make_unique<e2etest::ProgramProcess>(YV_GUI_PROGRAM, programOptions());
        ASSERT_TRUE(program_->waitForOutput("login requested", 30s)) << program_->output;
    }

    // A second start of the program, as from the desktop's launcher: it hands over and ends at once.
    void startAgain()
    {
        e2etest::ProgramProcess second(YV_GUI_PROGRAM, programOptions());
        EXPECT_EQ(second.waitExit(15s), 0) << second.output;
    }

    int pid() const { return program_->pid(); }

    // The program's last log lines (it flushes them as it ends), for a step that did not come.
    std::string lastLogLines()
    {
        program_->signal(SIGTERM);
        program_->waitExit(20s);
        std::deque<std::string> lines;
        for (const auto& entry : fs::recursive_directory_iterator(home_.path() / "home"))
            if (entry.path().extension() == ".slog")
                for (auto& line : yvtest::readSlogLines(entry.path(), yvtest::logCollectorPrivateKey())) {
                    lines.push_back(std::move(line));
                    if (lines.size() > 300)
                        lines.pop_front();
                }
        std::string report = "\nthe program's last log lines:\n";
        for (const auto& line : lines)
            report += line;
        return report;
    }

    std::optional<tour::Window> waitForWindow(const std::function<bool(const tour::Window&)>& wanted,
                                              std::chrono::milliseconds within = kWindowWait)
    {
        return tour::Display::waitForWindow(pid(), wanted, within);
    }

    static std::function<bool(const tour::Window&)> titled(const std::string& start)
    {
        return [start](const tour::Window& window) { return window.title.starts_with(start); };
    }

    // The windows titled with the product's name, told apart by their size.
    static bool isPreferences(const tour::Window& window)
    {
        return window.title == "Yorvi Sync" && window.frame.width >= 675 && window.frame.width < 700;
    }
    static bool isWelcome(const tour::Window& window)
    {
        return window.title == "Yorvi Sync" && window.frame.width >= 420 && window.frame.width < 440 &&
               window.frame.height >= 560;
    }
    // A question or an alert of the product.
    static bool isQuestion(const tour::Window& window)
    {
        return window.title == "Yorvi Sync" && !isPreferences(window) && !isWelcome(window);
    }

    // The ids of the shown windows now, to tell a window that comes later.
    std::vector<std::string> windowIds() const
    {
        std::vector<std::string> ids;
        for (const auto& window : tour::Display::shownWindows(pid()))
            ids.push_back(window.id);
        return ids;
    }
    std::optional<tour::Window> newWindow(const std::vector<std::string>& before,
                                          std::chrono::milliseconds within = kWindowWait)
    {
        return waitForWindow(
            [&before](const tour::Window& window) {
                return window.frame.width > 100 && window.frame.height > 60 &&
                       std::find(before.begin(), before.end(), window.id) == before.end();
            },
            within);
    }

    // A window of the program as the user sees it: inside the screen's free area, no key of a string table in
    // its title or in anything the program shows, its picture saved.
    void look(const tour::Window& window, const std::string& name)
    {
        SCOPED_TRACE(name);
        const auto area = tour::Display::availableArea();
        EXPECT_TRUE(area.contains(window.frame))
            << window.title << " at " << window.frame.x << "," << window.frame.y << " " << window.frame.width << "x"
            << window.frame.height << " outside " << area.width << "x" << area.height;
        EXPECT_FALSE(tour::showsKey(window.title, keys_)) << window.title;
        for (const auto& text : tour::Texts::shownBy(kProgram))
            EXPECT_FALSE(tour::showsKey(text, keys_)) << "a key is shown: " << text;
        EXPECT_TRUE(camera_.shoot(window, "tour_" + name));
        ++looked_;
    }

    // Clicks what the program shows under the name `name` (a button, a menu's item, a label).
    void clickOn(const std::string& name, int times = 1)
    {
        const auto where = tour::Texts::whereIs(kProgram, name, 15s);
        ASSERT_TRUE(where) << "nothing named \"" << name << "\" is shown:\n"
                           << ::testing::PrintToString(tour::Texts::shownBy(kProgram));
        const int x = where->x + where->width / 2;
        const int y = where->y + where->height / 2;
        if (times == 1)
            tour::Display::click(x, y);
        else
            tour::Display::clicks(x, y, times);
    }

    // Whether the program shows `text` within `within`; when it does not, the whole screen's picture is saved for
    // a look at what it shows instead.
    bool shows(const std::string& text, std::chrono::milliseconds within = 20s)
    {
        if (tour::Texts::waitForText(kProgram, text, within))
            return true;
        const auto screen = tour::Display::screenArea();
        camera_.shootRegion(screen, "tour_missing_" + std::to_string(++missing_));
        return false;
    }

    // The login window's page as a person fills it: the login id into the window's own field, then on the
    // service's page a wrong password first (the page says so) and the right one.
    void logInByHand(bool withWrongPassword)
    {
        const auto login = waitForWindow(titled("Yorvi Login"));
        ASSERT_TRUE(login) << tour::Display::describe(tour::Display::shownWindows(pid())) << program_->output;
        look(*login, "login");
        tour::Display::focus(*login);
        // Keys typed before the field takes them are lost: the window, just shown again, may still be settling.
        ASSERT_TRUE(tour::Texts::waitForTypingField(kProgram, 30s))
            << "no field of the login window takes typing:\n"
            << ::testing::PrintToString(tour::Texts::shownBy(kProgram));
        const auto pagesBefore = control().requestsTo("/login/mobile").size();
        tour::Display::type(email_);
        // Return logs in only once the field holds the login id: the keys reach it when the window has the keyboard.
        ASSERT_TRUE(tour::Texts::waitForText(kProgram, email_, 20s))
            << "the typed login id is not in the window's field:\n"
            << ::testing::PrintToString(tour::Texts::shownBy(kProgram));
        tour::Display::key({"Return"});
        // The service's page (its words are the service's, not ours): it takes the keyboard once it has loaded.
        ASSERT_TRUE(yvtest::waitFor([&] { return control().requestsTo("/login/mobile").size() > pagesBefore; }, 30s))
            << program_->output;
        std::this_thread::sleep_for(2s);
        look(*login, "login_page");
        if (withWrongPassword) {
            const auto postsBefore = control().requestsTo("/login/mobile/submit").size();
            tour::Display::type("not-the-password");
            tour::Display::key({"Return"});
            ASSERT_TRUE(
                yvtest::waitFor([&] { return control().requestsTo("/login/mobile/submit").size() > postsBefore; }, 20s))
                << "Enter did not submit the page";
            std::this_thread::sleep_for(2s);
            look(*login, "login_wrong_password");
        }
        tour::Display::type(password_);
        tour::Display::key({"Return"});
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline && program_->count("login failed") == 0 &&
               !program_->waitForOutput("logged in as", 1s)) {
        }
        ASSERT_EQ(program_->count("logged in as " + email_ + ", database open"), 1u) << program_->output;
    }

    // The earlier sync of the user on this computer, by the headless program: the sync root and its database.
    void syncedBefore()
    {
        e2etest::ProgramProcess headless(
            YV_HEADLESS_PROGRAM,
            {"--session", sessionFile().string(), "--sync-root-parent", (home_.path() / "home").string(),
             "--connect-to", "127.0.0.1:" + std::to_string(service_->port()), "--ca", service_->caPath().string()});
        ASSERT_TRUE(headless.waitForOutput("syncing", 60s)) << headless.output;
        ASSERT_TRUE(yvtest::waitFor([&] { return fs::exists(myDrive() / "clash.txt"); }, 60s)) << headless.output;
        headless.signal(SIGTERM);
        EXPECT_TRUE(headless.waitExit(20s)) << headless.output;
        // The login window asks for the login id again; the sync root is known.
        YVUserDefaults::removeObjectForKey("LastUsername");
        YVPreferences::setUsedDrive(true);
    }

    // The helpers the program started for this session (they run per user until the session's end) end with
    // the test; the test's own bus and service end with their owners.
    void endHelpersOfThisSession() const
    {
        const std::string runtime = "XDG_RUNTIME_DIR=" + (home_.path() / "runtime").string();
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const auto name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::string command;
            std::getline(std::ifstream(entry.path() / "comm"), command);
            if (!command.starts_with("yorvi-sync"))
                continue;
            std::ifstream environ(entry.path() / "environ", std::ios::binary);
            bool ours = false;
            for (std::string variable; std::getline(environ, variable, '\0') && !ours;)
                ours = variable == runtime;
            if (ours)
                ::kill(static_cast<pid_t>(std::stol(name)), SIGTERM);
        }
    }

    yvtest::TempDir home_{"yvtour"};
    const yvtest::VirtualDisplay display_{"1366x768x24"};
    std::unique_ptr<yvtest::PrivateBus> bus_;
    std::unique_ptr<yvtest::StandInNotificationService> notifications_;
    std::unique_ptr<yvtest::LocalDriveService> service_;
    std::unique_ptr<yvtest::StandInGuard> guard_;
    std::unique_ptr<DesktopProgram> windowManager_;
    std::unique_ptr<e2etest::ProgramProcess> program_;
    std::vector<std::string> keys_;
    std::string email_;
    std::string password_;
    tour::Display camera_{YV_WINDOW_SHOT, YV_SCREENSHOT_DIR};
    int looked_ = 0;
    int missing_ = 0;
};

TEST_F(Tour, EveryWindowOnADesktopWithATray)
{
    // What the user had on the drive and on this computer: a file changed on both sides since the last sync
    // (a conflict), a file of a type the organisation blocks (it cannot go up), and files to look at.
    const auto personal = control().personalRootKey();
    for (const char* name : {"clash.txt", "notes.txt", "report.txt"})
        control().makeFile(personal, name, std::string("on the drive: ") + name + "\n");
    syncedBefore();
    control().makeFile(personal, "clash.txt", "changed on the drive\n");
    fs::remove(myDrive() / "clash.txt");
    std::ofstream(myDrive() / "clash.txt") << "changed on this computer, and longer\n";
    fs::last_write_time(myDrive() / "clash.txt", fs::file_time_type::clock::now() + 60s);
    std::ofstream(myDrive() / "tool.exe") << "blocked\n";

    const DesktopProgram tray(trayHost());
    ASSERT_TRUE(tray.running()) << "trayer is not installed";
    startProgram();
    ASSERT_TRUE(program_->waitForOutput("tray icon shown", 10s));
    EXPECT_EQ(program_->count("no tray"), 0u) << program_->output;
    logInByHand(true);

    // The first pass asks about the conflict; the welcome window opens for a user new to it.
    const auto conflict = waitForWindow(isQuestion);
    ASSERT_TRUE(conflict) << tour::Display::describe(tour::Display::shownWindows(pid())) << program_->output;
    ASSERT_TRUE(shows("goes to the Trash"));
    look(*conflict, "conflict_question");
    clickOn("Keep the Newer Copy");
    ASSERT_TRUE(tour::Display::waitUntilGone(
        pid(), [&](const tour::Window& window) { return window.id == conflict->id; }, 10s));

    const auto welcome = waitForWindow(isWelcome);
    ASSERT_TRUE(welcome) << tour::Display::describe(tour::Display::shownWindows(pid()));
    look(*welcome, "welcome_1");
    clickOn("Next");
    ASSERT_TRUE(shows("Start"));
    look(*welcome, "welcome_2");
    clickOn("Start");

    // The preferences, pane by pane; the window keeps its place and size.
    const auto preferences = waitForWindow(isPreferences);
    ASSERT_TRUE(preferences) << tour::Display::describe(tour::Display::shownWindows(pid()));
    ASSERT_TRUE(shows("Sync folder location"));
    look(*preferences, "preferences_sync");
    for (const auto& [row, picture] :
         std::vector<std::pair<std::string, std::string>>{{"General", "preferences_general"},
                                                          {"Notifications", "preferences_notifications"},
                                                          {"Information", "preferences_information"},
                                                          {"Questions and answers", "preferences_faq"}}) {
        clickOn(row);
        std::this_thread::sleep_for(500ms);
        const auto shown = waitForWindow([&](const tour::Window& window) { return window.id == preferences->id; });
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->frame.height, preferences->frame.height) << row;
        look(*shown, picture);
    }

    // Five clicks on the version: the developer-environment selection opens in the status menu.
    clickOn("Information");
    ASSERT_TRUE(shows("Operating system"));
    const auto version = tour::Texts::shownBy(kProgram);
    const auto versionText =
        std::find_if(version.begin(), version.end(), [](const std::string& text) { return text.starts_with("v1."); });
    ASSERT_NE(versionText, version.end()) << ::testing::PrintToString(version);
    const auto beforeClicks = windowIds();
    clickOn(*versionText, 5);
    ASSERT_TRUE(shows("Developer")) << program_->output;
    const auto envMenu = newWindow(beforeClicks, 10s);
    ASSERT_TRUE(envMenu) << tour::Display::describe(tour::Display::shownWindows(pid()));
    look(*envMenu, "environment_selection");
    tour::Display::key({"Escape"});

    // The status menu opens with a left click on the tray's icon.
    const auto icon = waitForWindow([](const tour::Window& window) {
        return window.frame.width <= 24 && window.frame.height <= 24 && window.frame.y > 700;
    });
    ASSERT_TRUE(icon) << tour::Display::describe(tour::Display::shownWindows(pid()));
    const auto beforeMenu = windowIds();
    tour::Display::click(icon->frame.x + icon->frame.width / 2, icon->frame.y + icon->frame.height / 2, 1);
    ASSERT_TRUE(shows("Quit Yorvi Sync"));
    const auto menu = newWindow(beforeMenu, 10s);
    ASSERT_TRUE(menu) << tour::Display::describe(tour::Display::shownWindows(pid()));
    look(*menu, "status_menu");

    // The notices.
    control().post("/notices", {{"notices",
                                 {{{"noticeUuid", "tour-1"},
                                   {"detailUrl", "/n/tour-1"},
                                   {"startTime", 1765000000000.0},
                                   {"endTime", 4102444800000.0},
                                   {"updateTime", 1000},
                                   {"popupType", 0},
                                   {"activeStatus", 1},
                                   {"processStatus", 1},
                                   {"curServerTime", 1765000000000.0},
                                   {"noticeType", 1},
                                   {"title", "Maintenance of the drive on Saturday night, from ten o'clock"}}}}});
    clickOn("Notices");
    const auto notices = waitForWindow(titled("All Notices"));
    ASSERT_TRUE(notices) << tour::Display::describe(tour::Display::shownWindows(pid()));
    ASSERT_TRUE(shows("Maintenance"));
    look(*notices, "notices");

    // The failed item (the blocked file) from the status menu; Sync Now starts a pass.
    tour::Display::click(icon->frame.x + icon->frame.width / 2, icon->frame.y + icon->frame.height / 2, 1);
    clickOn("Items That Could Not Sync");
    const auto failed = waitForWindow(titled("Failed Items"));
    ASSERT_TRUE(failed) << tour::Display::describe(tour::Display::shownWindows(pid()));
    ASSERT_TRUE(shows("tool.exe"));
    EXPECT_TRUE(shows("does not allow files of this type", 5s));
    look(*failed, "failed_items");
    const auto passesBefore = control().requestsTo("/service/sync/getServerTime").size();
    clickOn("Sync Now");
    EXPECT_TRUE(
        yvtest::waitFor([&] { return control().requestsTo("/service/sync/getServerTime").size() > passesBefore; }, 30s))
        << "Sync Now started no pass";

    // A synced file deleted here: the question before it goes on the drive; it comes back.
    ASSERT_TRUE(fs::exists(myDrive() / "notes.txt"));
    fs::remove(myDrive() / "notes.txt");
    const auto deleteQuestion = waitForWindow(isQuestion);
    ASSERT_TRUE(deleteQuestion) << tour::Display::describe(tour::Display::shownWindows(pid())) << program_->output
                                << lastLogLines();
    ASSERT_TRUE(shows("Delete on the Drive"));
    look(*deleteQuestion, "mass_delete_question");
    clickOn("Put Back");
    EXPECT_TRUE(yvtest::waitFor([&] { return fs::exists(myDrive() / "notes.txt"); }, 60s)) << program_->output;

    // The file manager's menu of a file of the drive: titles, not keys; its share link and history windows.
    yvtest::NautilusModuleHost files(YV_NAUTILUS_MODULE_PATH);
    ASSERT_TRUE(files.loaded());
    NautilusFileInfo* report = yvtest::newTestFileInfo((myDrive() / "report.txt").string());
    GList* items = nullptr;
    ASSERT_TRUE(yvtest::waitFor(
        [&] {
            yvtest::NautilusModuleHost::iterateUntil([] { return false; }, 200);
            items = files.fileItems({report});
            return items != nullptr;
        },
        30s));
    std::vector<std::string> labels;
    std::vector<std::string> actions;
    for (const auto& item : yvtest::viewOf(items)) {
        labels.push_back(item.label);
        for (const auto& entry : item.submenu) {
            labels.push_back(entry.label);
            actions.push_back(entry.name);
        }
    }
    for (const auto& label : labels)
        EXPECT_FALSE(tour::showsKey(label, keys_)) << "the file manager's menu shows a key: " << label;
    EXPECT_NE(std::find(labels.begin(), labels.end(), "File History"), labels.end())
        << ::testing::PrintToString(labels);
    if (std::find(actions.begin(), actions.end(), "YorviSync::action17") != actions.end()) {
        const auto beforeLink = windowIds();
        ASSERT_TRUE(yvtest::activateItem(items, "YorviSync::action17"));
        const auto shareLink = newWindow(beforeLink);
        ASSERT_TRUE(shareLink) << tour::Display::describe(tour::Display::shownWindows(pid()));
        look(*shareLink, "share_link");
        clickOn("Close");
    } else {
        ADD_FAILURE() << "no share-link item: " << ::testing::PrintToString(labels);
    }
    yvtest::NautilusModuleHost::freeItems(items);
    items = files.fileItems({report});
    ASSERT_NE(items, nullptr);
    ASSERT_TRUE(yvtest::activateItem(items, "YorviSync::action21"));
    yvtest::NautilusModuleHost::freeItems(items);
    const auto history = waitForWindow(titled("File History"));
    ASSERT_TRUE(history) << tour::Display::describe(tour::Display::shownWindows(pid()));
    look(*history, "file_history");
    g_object_unref(report);

    // The desktop's notifications said texts, not keys.
    for (const auto& call : notifications_->notified()) {
        EXPECT_FALSE(tour::showsKey(call.summary, keys_)) << call;
        EXPECT_FALSE(tour::showsKey(call.body, keys_)) << call;
    }

    // Quit from the status menu.
    tour::Display::click(icon->frame.x + icon->frame.width / 2, icon->frame.y + icon->frame.height / 2, 1);
    clickOn("Quit Yorvi Sync");
    EXPECT_EQ(program_->waitExit(30s), 0) << program_->output;
    RecordProperty("windowsLooked", looked_);
}

TEST_F(Tour, WithoutATrayASecondStartBringsTheWindowBack)
{
    startProgram();
    ASSERT_TRUE(program_->waitForOutput("(no tray on this desktop)", 10s)) << program_->output;
    // The user is told how to reach the program.
    EXPECT_TRUE(yvtest::waitFor(
        [&] {
            const auto calls = notifications_->notified();
            return std::any_of(calls.begin(), calls.end(), [](const yvtest::NotifyCall& call) {
                return call.body.find("Start Yorvi Sync again") != std::string::npos;
            });
        },
        10s));

    // The login window, put away, comes back with a second start.
    const auto login = waitForWindow(titled("Yorvi Login"));
    ASSERT_TRUE(login) << tour::Display::describe(tour::Display::shownWindows(pid()));
    look(*login, "no_tray_login");
    // Closed from its title bar (the window manager's Alt+F4). A key the window manager takes before the window
    // is its focus closes nothing, as for a user, who presses it again.
    bool closed = false;
    for (int press = 0; press < 3 && !closed; ++press) {
        tour::Display::focus(*login);
        tour::Display::key({"alt+F4"});
        closed = tour::Display::waitUntilGone(pid(), titled("Yorvi Login"), 10s);
    }
    ASSERT_TRUE(closed) << tour::Display::describe(tour::Display::shownWindows(pid()));
    startAgain();
    ASSERT_TRUE(program_->waitForOutput("reopen requested", 10s)) << program_->output;
    const auto back = waitForWindow(titled("Yorvi Login"));
    ASSERT_TRUE(back) << tour::Display::describe(tour::Display::shownWindows(pid())) << program_->output;
    look(*back, "no_tray_login_again");

    // Logged in, a new user is welcomed and led to the preferences, which stand for the program; closed, a second
    // start brings them back.
    logInByHand(false);
    const auto welcome = waitForWindow(isWelcome, 60s);
    ASSERT_TRUE(welcome) << tour::Display::describe(tour::Display::shownWindows(pid())) << program_->output;
    clickOn("Next");
    clickOn("Start");
    const auto preferences = waitForWindow(isPreferences);
    ASSERT_TRUE(preferences) << tour::Display::describe(tour::Display::shownWindows(pid())) << program_->output;
    look(*preferences, "no_tray_preferences");
    clickOn("Close");
    ASSERT_TRUE(tour::Display::waitUntilGone(pid(), isPreferences, 10s));
    startAgain();
    const auto again = waitForWindow(isPreferences);
    ASSERT_TRUE(again) << tour::Display::describe(tour::Display::shownWindows(pid())) << program_->output;
    look(*again, "no_tray_preferences_again");
    EXPECT_TRUE(fs::exists(opened()) == false || std::ifstream(opened()).peek() == EOF)
        << "a second start opens no folder";
}

} // namespace
