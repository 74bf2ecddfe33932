// The tray program's application delegate: the launch in its order with a manual clock and recording
// neighbours, the will-finish steps, the observer table and the status row's click.
#include "app/shell/YVAppDelegate.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/shell/YVDocumentController.h"
#include "tests/shell/QuietMenuFacts.h"
#include "tests/support/ProgramHome.h"
#include "tests/support/TempDir.h"

#include "platform/core/MainQueue.h"
#include "platform/core/NotificationCenter.h"
#include "platform/process/UrlOpener.h"
#include "platform/time/Clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using yvshell::YVAppDelegate;

// One home for the whole program: the preferences and the logs keep their first paths.
const std::filesystem::path& shellHome()
{
    return yvtest::programHome();
}

// Says it is running after start() but never calls back, so advancing the manual clock brings no
// icon ticks into a test.
class NoTimer final : public YVIconTimer
{
public:
    void start(std::chrono::milliseconds, std::function<void()>) override { valid_ = true; }
    void stop() override { valid_ = false; }
    bool isValid() const override { return valid_; }
    bool valid_ = false;
};

// Each test builds its delegate with make(), moves time with clock_.advance() and lets posted work
// run with main_.runPending(). calls_ holds the recorded requests in order. The bool fields are
// read when the delegate asks, so a test can change them between two steps without building a new
// delegate.
class AppDelegate : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Called for its effect, before the test builds a delegate: a preferences or log path
        // taken earlier would stay for the rest of the program.
        shellHome();
        platform::Clock::setShared(&clock_);
        platform::MainQueue::setShared(&main_);
    }
    void TearDown() override
    {
        // The delegate is destroyed while its clock and queue are still shared, and its remaining
        // blocks run while the fixture's fields are alive.
        delegate_.reset();
        main_.runPending();
        // The document controller is one for the whole program, so a window left open would be
        // found by the next test.
        YVDocumentController::sharedDocumentController().closeAllDocuments();
        // Tests set openers that hold a reference to a local vector, so none may stay behind.
        platform::UrlOpener::setOpener(nullptr);
        platform::MainQueue::setShared(nullptr);
        platform::Clock::setShared(nullptr);
    }

    YVLaunchNeighbours recordingNeighbours()
    {
        YVLaunchNeighbours n;
        // The name is kept as a bare pointer, so record() is for string literals, which live as
        // long as the program.
        auto record = [this](const char* name) { return [this, name] { calls_.push_back(name); }; };
        n.loadReadNoticeList = record("loadReadNoticeList");
        // The answer is kept instead of given. A test calls answer_ to play the service's reply,
        // or leaves it alone to play a silent service.
        n.getUpdateNoticeBeforeLogin = [this](YVLaunchNeighbours::UpdateAnswer answer) {
            calls_.push_back("getUpdateNoticeBeforeLogin");
            answer_ = std::move(answer);
        };
        n.downLoadAndInstall = record("downLoadAndInstall");
        n.startRequestTimer = record("startRequestTimer");
        n.isNetworkReachable = [this] { return reachable_; };
        n.readyForHybrid = record("readyForHybrid");
        // There is no monitor to keep alive, so the handle is null. Reachability is whatever
        // reachable_ says when asked.
        n.startReachabilityMonitor = [this]() -> std::shared_ptr<void> {
            calls_.push_back("startReachabilityMonitor");
            return nullptr;
        };
        n.loginYorvi = record("loginYorvi");
        n.turnOnFinderSyncExtension = record("turnOnFinderSyncExtension");
        n.redirectLogToDocumentFolder = record("redirectLogToDocumentFolder");
        n.servicesReady = record("servicesReady");
        return n;
    }

    // May be called again within a test: the new delegate is built first, then the old one is
    // destroyed and references to it become invalid. calls_ is not cleared.
    YVAppDelegate& make(yvshell::YVShellSettings settings = {})
    {
        // The menu's own facts stay at logged out and no root; only the row facts below follow the
        // fixture's fields.
        auto facts = quietMenuFacts([] { return 0; }, false, true);
        YVAppDelegate::RowClickFacts row;
        // Inverted on purpose: true means that the permission is still missing, so a usable
        // extension answers false.
        row.checkPermissionForHybrid = [this] { return !extensionUsable_; };
        row.syncRootExistsOnDisk = [this] { return rootOnDisk_; };
        row.isSyncSettingListEmpty = [this] { return settingsEmpty_; };
        row.isExistSyncFailedItem = [this] { return failedItems_; };
        delegate_ = std::make_unique<YVAppDelegate>(
            std::move(settings), recordingNeighbours(),
            std::make_unique<YVMainMenuModel>(std::move(facts), std::make_unique<NoTimer>(), false), std::move(row));
        delegate_->awakeFromNib();
        return *delegate_;
    }

    size_t count(const std::string& call) const { return std::count(calls_.begin(), calls_.end(), call); }

    platform::ManualClock clock_;
    platform::PumpedMainQueue main_;
    std::unique_ptr<YVAppDelegate> delegate_;
    std::vector<std::string> calls_;
    YVLaunchNeighbours::UpdateAnswer answer_;
    bool reachable_ = true;
    bool extensionUsable_ = true;
    bool rootOnDisk_ = true;
    bool settingsEmpty_ = false;
    bool failedItems_ = false;
};

// The notice's true marks the update as forced. The launch then ends with the download: no request
// timer, no login, and the Login item stays disabled as it was while the answer was outstanding.
TEST_F(AppDelegate, LaunchWithForcedUpdateStopsBeforeTheLogin)
{
    auto& delegate = make();
    delegate.applicationDidFinishLaunching();
    EXPECT_FALSE(delegate.statusMenu().item(YVMainMenuModel::kLogin).enabled);
    answer_(YVLaunchNeighbours::UpdateNotice{true});
    main_.runPending();
    EXPECT_EQ(calls_, (std::vector<std::string>{"loadReadNoticeList", "servicesReady", "startReachabilityMonitor",
                                                "getUpdateNoticeBeforeLogin", "downLoadAndInstall"}));
    EXPECT_FALSE(delegate.statusMenu().item(YVMainMenuModel::kLogin).enabled);
    // Sixty seconds pass both the 30 s bound on a silent notice service and the 10 s login retry,
    // so neither may bring the login back.
    clock_.advance(60s);
    main_.runPending();
    EXPECT_EQ(count("loginYorvi"), 0u);
}

TEST_F(AppDelegate, LaunchWithoutUpdateLogsInAtOnceWhenReachable)
{
    auto& delegate = make();
    delegate.applicationDidFinishLaunching();
    // An empty answer means that there is no update notice, and the launch goes on.
    answer_(std::nullopt);
    main_.runPending();
    // The whole vector is compared, so the order counts too: the request timer and the hybrid step
    // come before the login.
    EXPECT_EQ(calls_, (std::vector<std::string>{"loadReadNoticeList", "servicesReady", "startReachabilityMonitor",
                                                "getUpdateNoticeBeforeLogin", "startRequestTimer", "readyForHybrid",
                                                "loginYorvi"}));
    EXPECT_TRUE(delegate.statusMenu().item(YVMainMenuModel::kLogin).enabled);
    // The bound that follows changes nothing.
    clock_.advance(40s);
    main_.runPending();
    // Still one of each: the 40 s run past the 30 s bound, which would otherwise take the launch
    // through the same steps again.
    EXPECT_EQ(count("loginYorvi"), 1u);
    EXPECT_EQ(count("startRequestTimer"), 1u);
}

// Counted from the answer, 5 s and 4.9 s make 9.9 s with no login yet; the last 100 ms reach 10 s,
// where the retry looks at the network again. One run has the network back by then, the other does
// not.
TEST_F(AppDelegate, UnreachableNetworkRetriesTheLoginOnceAfterTenSeconds)
{
    for (bool backInTime : {true, false}) {
        SCOPED_TRACE(backInTime);
        // Both runs share the fixture, so the first run's calls must go before the second one
        // counts.
        calls_.clear();
        reachable_ = false;
        auto& delegate = make();
        delegate.applicationDidFinishLaunching();
        answer_(std::nullopt);
        main_.runPending();
        EXPECT_EQ(count("loginYorvi"), 0u);
        clock_.advance(5s);
        // Only the flag changes and no reachability notification is posted, so a login in this
        // test comes from the timed retry.
        reachable_ = backInTime;
        clock_.advance(4900ms);
        main_.runPending();
        EXPECT_EQ(count("loginYorvi"), 0u);
        clock_.advance(100ms);
        main_.runPending();
        EXPECT_EQ(count("loginYorvi"), backInTime ? 1u : 0u);
        clock_.advance(60s);
        main_.runPending();
        // The retry is not repeated: another minute leaves the count at 1 or 0.
        EXPECT_EQ(count("loginYorvi"), backInTime ? 1u : 0u);
    }
}

// The service never answers in time: at 29 s nothing has moved, at 30 s the launch continues as if
// there were no update, and at 40 s the late answer finds the login already requested.
TEST_F(AppDelegate, SilentNoticeServiceCountsAsNoForcedUpdateAfterThirtySeconds)
{
    auto& delegate = make();
    delegate.applicationDidFinishLaunching();
    clock_.advance(29s);
    main_.runPending();
    EXPECT_EQ(count("startRequestTimer"), 0u);
    // The main queue keeps running meanwhile.
    bool ran = false;
    // The block is posted while the launch still waits for its answer, so it would not run if that
    // wait held the queue.
    platform::MainQueue::shared().post([&ran] { ran = true; });
    main_.runPending();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(delegate.statusMenu().item(YVMainMenuModel::kLogin).enabled);
    clock_.advance(1s);
    main_.runPending();
    EXPECT_EQ(count("startRequestTimer"), 1u);
    EXPECT_EQ(count("loginYorvi"), 1u);
    EXPECT_TRUE(delegate.statusMenu().item(YVMainMenuModel::kLogin).enabled);
    // A forced update answered late is not acted on.
    clock_.advance(10s);
    answer_(YVLaunchNeighbours::UpdateNotice{true});
    main_.runPending();
    EXPECT_EQ(count("downLoadAndInstall"), 0u);
}

// The marker lies in a folder only root writes: it stays, and each user's settings keep the install they saw.
TEST_F(AppDelegate, InstallerMarkerEnablesTheExtensionOncePerInstall)
{
    // The defaults outlive a test, so the key is removed here and again at the end. A stamp left
    // by an earlier run could make this install look already seen.
    YVUserDefaults::removeObjectForKey(YVAppDelegate::kInstallerMarkerSeenKey);
    const yvtest::TempDir dir;
    const auto marker = dir / "install-marker";
    yvtest::writeFile(marker, "installed 2026-05-01T10:00:00.1Z\n");
    yvshell::YVShellSettings settings;
    settings.installerMarkerPath = marker.string();
    auto& delegate = make(settings);
    // The first launch finds a stamp that is not yet stored, so it turns the extension on and
    // stores the stamp.
    delegate.applicationWillFinishLaunching({});
    EXPECT_EQ(calls_, std::vector<std::string>{"turnOnFinderSyncExtension"});
    EXPECT_EQ(yvtest::readFile(marker), "installed 2026-05-01T10:00:00.1Z\n") << "the marker is left for other users";
    // The stored value lacks the line break that ends the file.
    EXPECT_EQ(YVUserDefaults::stringForKey(YVAppDelegate::kInstallerMarkerSeenKey), "installed 2026-05-01T10:00:00.1Z");
    // With the same stamp the extension is not asked for again; the one new line comes from the
    // argument.
    delegate.applicationWillFinishLaunching({"-redirectLog"});
    EXPECT_EQ(calls_, (std::vector<std::string>{"turnOnFinderSyncExtension", "redirectLogToDocumentFolder"}));

    // The next install writes a new stamp; an older package's empty marker counts by its modification time.
    calls_.clear();
    // Each stamp gets two launches and only the first of them counts, so four launches give two
    // entries.
    for (const char* stamp : {"installed 2026-06-01T10:00:00.1Z\n", ""}) {
        yvtest::writeFile(marker, stamp);
        delegate.applicationWillFinishLaunching({});
        delegate.applicationWillFinishLaunching({});
    }
    EXPECT_EQ(calls_, (std::vector<std::string>{"turnOnFinderSyncExtension", "turnOnFinderSyncExtension"}));

    // Nothing is read through a link, and a folder in its place is no marker.
    calls_.clear();
    // This stamp differs from those before it, so following the link would show up as one more
    // call.
    const auto elsewhere = dir / "elsewhere";
    yvtest::writeFile(elsewhere, "installed 2026-07-01T10:00:00.1Z\n");
    // Removing a path removes a link itself, not its target, so the same call clears the file here
    // and the link below.
    std::filesystem::remove(marker);
    std::filesystem::create_symlink(elsewhere, marker);
    delegate.applicationWillFinishLaunching({});
    std::filesystem::remove(marker);
    // Creating the inner folder makes the marker path itself a folder, and not an empty one.
    std::filesystem::create_directories(marker / "inside");
    delegate.applicationWillFinishLaunching({});
    EXPECT_TRUE(calls_.empty());
    YVUserDefaults::removeObjectForKey(YVAppDelegate::kInstallerMarkerSeenKey);
}

// The redirection changes standard error for a whole process, so it runs in a forked child and the
// test program keeps its own.
TEST_F(AppDelegate, RedirectLogSendsStandardErrorToTheLogFile)
{
    // Built before the fork, so parent and child hold the same text. The process number tells this
    // run's line from one that an earlier run left in a log.
    const std::string text = "written to standard error " + std::to_string(::getpid());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto neighbours = recordingNeighbours();
        // Everything else stays recorded; only the redirection is the real one.
        neighbours.redirectLogToDocumentFolder = YVLaunchNeighbours::live().redirectLogToDocumentFolder;
        yvshell::YVShellSettings settings;
        settings.installerMarkerPath = (shellHome() / "no-marker").string();
        // No menu model is given and awakeFromNib() is not called, as the child runs nothing but
        // the will-finish step.
        YVAppDelegate delegate(settings, std::move(neighbours), nullptr, {});
        // The flag stands behind other arguments, so it must be found at any position, not just
        // the first.
        delegate.applicationWillFinishLaunching({"--ca", "x", "-redirectLog"});
        std::fprintf(stderr, "%s\n", text.c_str());
        // _exit() flushes no stdio buffers, so the text has to be out before it. It also skips the
        // exit handlers that the child inherited from the test program.
        std::fflush(stderr);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal fails here, before the logs are searched.
    ASSERT_TRUE(WIFEXITED(status));
    bool found = false;
    // The log's name is not assumed: each regular file under the home is searched for the text.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(shellHome()))
        if (entry.is_regular_file() && yvtest::readFile(entry.path()).find(text) != std::string::npos)
            found = true;
    EXPECT_TRUE(found);
}

TEST_F(AppDelegate, ObserversCoverTheWholeTable)
{
    auto& delegate = make();
    delegate.addObservers();
    // Compared as a vector, so the order of registration counts, and a new observer needs its line
    // at the right place.
    const std::vector<std::string> expected{
        "YVUpdateLoginButtonNotification",
        "YVSSOLoginDidFinishedNotification",
        "YVSSOLoginDidFailedNotification",
        "YVCMSLoginDidFinishedNotification",
        "YVCMSLoginDidFailedNotification",
        "YVCMSDidDisconnectedNotification",
        "YVRrefreshCookieErrorNotification",
        "YVSyncStateChangedNotification",
        "YVSyncFailedNotification",
        "YVSyncRootFolderChangedNotification",
        "YVDissmissSyncLocationNotification",
        "YVFirstLayerRootFolderChange",
        "kNetworkReachabilityChangedNotification",
        "YVDReadOnlyLogoutNotification",
        "YVNBadgeStatusChangedNotification",
        "YVSyncStopOperationFailedNotification",
        "NSWorkspaceWillSleepNotification",
        "NSWorkspaceDidWakeNotification",
        "YVHybridWelcomeDocumentNotification",
    };
    EXPECT_EQ(delegate.observedNotifications(), expected);
    // A second call must add nothing, or one notification would be handled twice.
    delegate.addObservers();
    EXPECT_EQ(delegate.observedNotifications().size(), expected.size());

    // Sleep and wake neither touch the keyring nor relaunch here.
    auto session = YVSessionNeighbours::live();
    session.syncLogout = [] {};
    // Reports that no cookies were saved.
    session.saveCookies = [](const std::string&) { return false; };
    session.relaunch = [] { return false; };
    delegate.setSessionNeighbours(std::move(session));
    auto& center = platform::NotificationCenter::defaultCenter();
    // The check follows without running the queue, so this notification is handled inside post().
    center.post("YVUpdateLoginButtonNotification", {{"loginEnable", false}});
    EXPECT_FALSE(delegate.statusMenu().item(YVMainMenuModel::kLogin).enabled);
    // The sync state is shown only while logged in.
    delegate.setLoginStatus(2);
    center.post("YVSyncStateChangedNotification", {{"progressstate", std::int64_t{5}}});
    EXPECT_TRUE(delegate.statusMenu().isStatusRowInMenu());
    center.post("YVNBadgeStatusChangedNotification", {{"object", true}});
    // The badge is checked only after the queue has run, unlike the login button above.
    main_.runPending();
    EXPECT_TRUE(delegate.statusMenu().hasNoticeBadge());
    center.post("NSWorkspaceWillSleepNotification");
    EXPECT_TRUE(delegate.isSystemIdle());
    center.post("NSWorkspaceDidWakeNotification");
    // The keyring's answer comes back to the main queue.
    EXPECT_TRUE(main_.runUntil([&] { return !delegate.isKeepingCookiesAtWake(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(delegate.isSystemIdle());
    // The logout before sleep enabled the Login item again.
    center.post("YVUpdateLoginButtonNotification", {{"loginEnable", false}});
    // A disconnect waits for its timer; the fixture ends before it fires.
    center.post("YVCMSDidDisconnectedNotification");
    delegate.removeObservers();
    // The item was disabled just before the observers went, so a handler still registered would
    // show by enabling it.
    center.post("YVUpdateLoginButtonNotification", {{"loginEnable", true}});
    EXPECT_FALSE(delegate.statusMenu().item(YVMainMenuModel::kLogin).enabled);
}

TEST_F(AppDelegate, LoginStatusReachesTheSessionAndTheController)
{
    auto& delegate = make();
    // Elsewhere in these tests 2 is logged in and 0 logged out; ending on 0 leaves the status
    // logged out.
    for (std::int64_t status : {2, 1, 0}) {
        delegate.setLoginStatus(status);
        EXPECT_EQ(delegate.loginStatus(), status);
    }
}

// A document that records whether it was shown.
class PlainDocument final : public YVDocument
{
public:
    using YVDocument::YVDocument;
};

// The first half checks the decision alone against a table, the second half clicks and looks at
// what was opened.
TEST_F(AppDelegate, StatusRowClickDecidesByPermissionRootAndFailures)
{
    auto& documents = YVDocumentController::sharedDocumentController();
    for (const char* type :
         {YVDocumentController::kPreferenceDocumentType, YVDocumentController::kFailedItemsDocumentType,
          YVDocumentController::kHybridWelcomeDocumentType})
        documents.registerFactory(type, [type] { return std::make_shared<PlainDocument>(type); });
    // Filled by the opener below, which takes the place of the desktop's and reports success.
    std::vector<std::string> opened;
    platform::UrlOpener::setOpener([&opened](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    auto& delegate = make();
    struct Case
    {
        const char* name;
        bool extension, root, empty, failed, welcome;
        YVAppDelegate::RowClick expected;
    };
    using Click = YVAppDelegate::RowClick;
    // The columns after the name are extension, root, empty, failed and welcome. The rows fix
    // which fact wins: a missing extension beats failed items, empty settings beat them too, and
    // an open welcome window keeps the preferences from opening when there is no root.
    const std::vector<Case> cases = {
        {"extension not running", false, true, false, true, false, Click::HelpPage},
        {"root with failed items", true, true, false, true, false, Click::FailedItems},
        {"root without failed items", true, true, false, false, false, Click::Nothing},
        {"no root", true, false, false, false, false, Click::Preferences},
        {"root without settings", true, true, true, true, false, Click::Preferences},
        {"no root, welcome open", true, false, false, false, true, Click::Nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A welcome window left from another case would change the result of a case without a
        // root.
        documents.closeAllDocuments();
        extensionUsable_ = c.extension;
        rootOnDisk_ = c.root;
        settingsEmpty_ = c.empty;
        failedItems_ = c.failed;
        if (c.welcome)
            documents.openDocumentWithType(YVDocumentController::kHybridWelcomeDocumentType, true);
        // One delegate serves all the cases, because the row facts read the fixture's fields at
        // each decision.
        EXPECT_EQ(delegate.decideRowClick(), c.expected);
    }
    // Run: the help page, then the failed items, then fresh preferences on the sync settings pane.
    documents.closeAllDocuments();
    // Failed items are present as well, yet the help page comes first.
    extensionUsable_ = false;
    rootOnDisk_ = true;
    failedItems_ = true;
    delegate.statusRowClicked();
    main_.runPending();
    EXPECT_EQ(opened, std::vector<std::string>{"https://help.yorvi.com/de-sethy-detail"});
    extensionUsable_ = true;
    delegate.statusRowClicked();
    main_.runPending();
    EXPECT_TRUE(documents.hasOpenDocument(YVDocumentController::kFailedItemsDocumentType));
    // Failed items are still set, but without a root the click leads to the preferences.
    rootOnDisk_ = false;
    delegate.statusRowClicked();
    main_.runPending();
    const auto preferences = documents.getDocumentByType(YVDocumentController::kPreferenceDocumentType);
    EXPECT_TRUE(preferences->isShown());
    EXPECT_EQ(preferences->toolbarIdentify(), "syncSetting");
}

// Runs the welcome step twice for one user: the first run opens the window, the second finds the
// flag set and opens nothing.
TEST_F(AppDelegate, FirstLoginShowsTheWelcomeWindowOnceAndItsCloseEnablesThePreferences)
{
    auto& documents = YVDocumentController::sharedDocumentController();
    documents.registerFactory(YVDocumentController::kHybridWelcomeDocumentType, [] {
        return std::make_shared<PlainDocument>(YVDocumentController::kHybridWelcomeDocumentType);
    });
    // The flag is the user's: a signed-in user's folder holds it. The local log opens there and keeps the clock
    // it found, which must outlive this test: the system's.
    platform::Clock::setShared(nullptr);
    // The user is set before setUsedHybrid(), so that the flag is cleared for this user.
    YVUserDefaults::setObject("LastUsername", "ann");
    YVPreferences::setUserIDNum("1001");
    YVPreferences::setUsedHybrid(false);
    auto& delegate = make();
    delegate.addObservers();
    auto& center = platform::NotificationCenter::defaultCenter();
    // The post-login chain's step (its own tests run the whole chain).
    delegate.showHybridWelcomeIfFirstUse();
    main_.runPending();
    const auto welcome = documents.getDocumentByType(YVDocumentController::kHybridWelcomeDocumentType);
    EXPECT_TRUE(welcome->isShown());
    // The Preferences item stays disabled for as long as the welcome window is open.
    EXPECT_FALSE(delegate.statusMenu().item(YVMainMenuModel::kPreferences).enabled);
    // The flag is set on showing, not on closing, so the window counts as shown even if it is
    // never closed.
    EXPECT_TRUE(YVPreferences::isUsedHybrid());

    // The window's close enables the item again; a later login shows no welcome.
    welcome->close();
    // Posted by the test itself; the observer added above answers it by enabling the item.
    center.post("YVHybridWelcomeDocumentNotification");
    EXPECT_TRUE(delegate.statusMenu().item(YVMainMenuModel::kPreferences).enabled);
    delegate.showHybridWelcomeIfFirstUse();
    main_.runPending();
    EXPECT_FALSE(documents.hasOpenDocument(YVDocumentController::kHybridWelcomeDocumentType));
    delegate.removeObservers();
    // The name and the number would otherwise stay in the preferences for later tests.
    YVUserDefaults::removeObjectForKey("LastUsername");
    YVPreferences::setUserIDNum("");
}

// The same reopen() is called twice and only the login status differs between the calls.
TEST_F(AppDelegate, TrayClickOpensTheFolderWhenLoggedInAndLogsInWhenLoggedOut)
{
    const yvtest::TempDir dir;
    YVPreferences::setUserIDNum("1001");
    std::filesystem::create_directories(YVPreferences::newPersonalLogDirectory());
    YVPreferences::setUrlFormatRootDirectory((dir / "Kalto Pemra Drive").string());
    std::vector<std::string> opened;
    platform::UrlOpener::setOpener([&opened](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    auto& delegate = make();
    // A new delegate is logged out, so the click asks for the login and the root stays closed,
    // although one is set.
    delegate.reopen();
    EXPECT_EQ(calls_, std::vector<std::string>{"loginYorvi"});
    EXPECT_TRUE(opened.empty());
    delegate.setLoginStatus(2);
    delegate.reopen();
    // The opener receives the plain path, with its spaces and without a scheme.
    EXPECT_EQ(opened, std::vector<std::string>{(dir / "Kalto Pemra Drive").string()});
    // Still the one login from the first click.
    EXPECT_EQ(calls_.size(), 1u);
    // Status and root are put back, as the preferences are shared with the tests that follow.
    delegate.setLoginStatus(0);
    YVPreferences::removeUrlFormatRootDirectory();
}

TEST_F(AppDelegate, UnchangedEnglishTableLeavesLocalizedFoldersAlone)
{
    const yvtest::TempDir dir;
    const auto root = dir / "Kalto Pemra Drive";
    const auto strings = dir / "en.strings";
    // The table is UTF-16 with its byte-order mark.
    std::string utf16 = "\xff\xfe";
    // Each ASCII character becomes its own byte and a zero, the little-endian order that the mark
    // ff fe announces: 'K' is 4b 00. The braces matter, since parentheses would make a string of c
    // zero bytes.
    for (char c : std::string("\"Kalto Pemra Drive\" = \"Kalto Pemra Drive\";\n"))
        utf16 += std::string{c, '\0'};
    yvtest::writeFile(strings, utf16);
    // This file is the probe: making the names anew removes it, so its presence tells whether the
    // folder was touched.
    yvtest::writeFile(root / "My Drive.localized" / ".localized" / "custom.strings", "kept");
    YVPreferences::setUserIDNum("1001");
    std::filesystem::create_directories(YVPreferences::newPersonalLogDirectory());
    YVPreferences::setUrlFormatRootDirectory(root.string());
    yvshell::YVShellSettings settings;
    settings.englishStringsPath = strings.string();
    auto& delegate = make(settings);
    // Asserted first, because without this root the checks below would say nothing about the
    // folder.
    ASSERT_EQ(YVPreferences::getLocationSyncRootPath(), root.string());
    // The first check records the table's hash and makes the names anew.
    delegate.updateFolderLocalized();
    EXPECT_FALSE(std::filesystem::exists(root / "My Drive.localized" / ".localized" / "custom.strings"));
    // The probe is put back, so a second rebuild would be noticed.
    yvtest::writeFile(root / "My Drive.localized" / ".localized" / "custom.strings", "kept");
    delegate.updateFolderLocalized();
    // The table's bytes are the same, so its hash matches the recorded one and the folder is left
    // as it is.
    EXPECT_TRUE(std::filesystem::exists(root / "My Drive.localized" / ".localized" / "custom.strings"));
    YVPreferences::removeUrlFormatRootDirectory();
}

} // namespace
