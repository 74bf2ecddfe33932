// The application delegate's session ends (logouts, disconnects, kick-outs, sleep, forced logouts) with the real
// keyring item, the network handler, wake, the engine that cannot be stopped, quitting, and the menu commands.
#include "app/foundation/YVPreferences.h"
#include "app/logging/YVLogRecord.h"
#include "app/session/records/YVAppNotifications.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/shell/YVLoginText.h"
#include "app/shell/YVMenuText.h"
#include "tests/shell/LoginChainFixture.h"
#include "tests/support/KeyringSession.h"
#include "tests/support/MemoryRemoteLogger.h"
#include "tests/support/TempDir.h"

#include "platform/core/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using logintest::LoginChainHarness;
using Tag = YVMainMenuModel::Tag;

// The user name under which the cookies are stored in the keyring and looked up again; saving and
// checking must use the same one.
constexpr const char* kSessionUser = "s@corp.example";

// The delegate with recording session neighbours on top of the login chain's.
class SessionHarness : public LoginChainHarness
{
public:
    // Builds the login chain's delegate and then hands it this set of neighbours. Most of them
    // only append to calls, so a test can compare names and order. The exceptions keep a little
    // state in the harness: the cookie save, the pause flag and the last sync time.
    yvshell::YVAppDelegate& makeSession()
    {
        auto& delegate = make();
        YVSessionNeighbours n;
        n.syncLogout = record("syncLogout");
        n.clearResourceLocation = record("clearResourceLocation");
        n.clearNoticePopupShowedInfo = record("clearNoticePopupShowedInfo");
        // Runs on whatever thread the delegate chooses for it and notes which one that was.
        // Without a future it saves at once; with one it waits until the test fulfils it, but no
        // longer than five seconds.
        n.saveCookies = [this](const std::string& userName) {
            saveThread = std::this_thread::get_id();
            // A keyring that waits for the user to unlock it (bounded, so a save on the main queue ends too).
            if (keyringUnlocked.valid())
                keyringUnlocked.wait_for(5s);
            // The save goes to the real keyring unless a test sets keyringTakesCookies to false.
            // Then it reports a refusal without touching the keyring, so tests without a keyring
            // session can still walk through the wake.
            return keyringTakesCookies ? YVLoginCookieManager::saveCookieDataToKeyChain(userName) : false;
        };
        // Reports success but starts no process. A test that needs the relaunched side builds a
        // second harness.
        n.relaunch = [this] {
            calls.push_back("relaunch");
            return true;
        };
        n.isLoginListOpen = [this] { return loginListOpen; };
        n.removeDeliveredNotifications = record("removeDeliveredNotifications");
        n.clearFinderSyncStatus = record("clearFinderSyncStatus");
        n.closeDB = record("closeDB");
        n.terminate = record("terminate");
        n.openLocation = [this](const std::string& path) { calls.push_back("openLocation " + path); };
        n.openUrl = [this](const std::string& url) { calls.push_back("openUrl " + url); };
        n.openDriveWeb = record("openDriveWeb");
        n.showSheet = [this](const std::string& message, const std::string&) { calls.push_back("sheet " + message); };
        // Resetting changes the value that processAfterLoginFinish writes into its line. If the
        // sync were started before the reset, the line would read 1700000000 instead of 0, so the
        // recorded text itself shows the order.
        n.resetLastSyncTime = [this] {
            calls.push_back("resetLastSyncTime");
            lastSyncTime = 0;
            return true;
        };
        n.processAfterLoginFinish = [this] {
            calls.push_back("processAfterLoginFinish lastSyncTime=" + std::to_string(lastSyncTime));
        };
        n.isSyncEnginePaused = [this] { return paused; };
        // The flag is really flipped, so isSyncEnginePaused gives the new answer to the next
        // command. Pausing twice can lead to a resume only because of this.
        n.pauseSyncTask = [this](bool pause) {
            calls.push_back(pause ? "pauseSyncTask YES" : "pauseSyncTask NO");
            paused = pause;
        };
        n.setApplicationMenuTitle = [this](const std::string& title) { calls.push_back("appMenuTitle " + title); };
        delegate.setSessionNeighbours(std::move(n));
        return delegate;
    }

    // Moves the clock and runs what became due on the main queue.
    void pass(std::chrono::milliseconds time)
    {
        // The clock has to move before the queue runs, or nothing would be due yet. A wait that
        // begins while the queue runs counts from the new time and needs another pass().
        clock.advance(time);
        main.runPending();
    }

    // Runs the main queue until the keyring's answer of the wake was handled there.
    bool wakeAnswered()
    {
        // The limit of 10 s is above the 5 s for which a held save waits at most, so even a save
        // that nobody releases is answered before this gives up. The result is false if the answer
        // does not come.
        return main.runUntil([this] { return !delegate->isKeepingCookiesAtWake(); }, 10s);
    }

    bool keyringTakesCookies = true;
    // When set, the keyring holds a save until it is fulfilled.
    std::shared_future<void> keyringUnlocked;
    // Atomic because the save writes it from its own thread while the test reads it from another.
    std::atomic<std::thread::id> saveThread;
    bool loginListOpen = false;
    bool paused = false;
    // Any value other than 0 would do; it only has to differ from what the reset leaves.
    std::int64_t lastSyncTime = 1700000000;
};

// The notification a disconnect arrives with. Without a message the error key is left out
// altogether instead of holding an empty text, so the handler can tell a plain disconnect from a
// kick-out.
platform::Notification disconnect(std::optional<std::string> message, bool onTop)
{
    platform::Notification note;
    note.name = YVCMSDidDisconnectedNotification;
    note.userInfo[YVCMSDidDisconnectedErrorDisplayKey] = onTop;
    if (message)
        note.userInfo[YVCMSDidDisconnectedErrorKey] = *message;
    return note;
}

bool logged(const std::string& text)
{
    // The remote lines wait in batches: sent now.
    YVLogRecord::shared().logToVantor();
    // The search is for a part of a message over everything recorded so far. A test that expects a
    // line to be absent, or to come from its own step, has to clear the logger first.
    for (const auto& record : yvtest::memoryRemoteLogger()->records())
        if (record.message.find(text) != std::string::npos)
            return true;
    return false;
}

// The test home with the session's user as the last one logged in.
void useSessionUser(bool automaticLogin)
{
    logintest::useLoginTestHome();
    YVPreferences::setUserIDNum("2002");
    std::filesystem::create_directories(YVPreferences::newPersonalLogDirectory());
    YVPreferences::addUsername(kSessionUser);
    YVPreferences::setAutoLoginEnabled(automaticLogin);
}

// ---- The transitions with the real keyring item

class SessionTransitions : public yvtest::KeyringSessionTest
{
};

// Each row starts logged in with automatic login on and a real keyring item, applies one event and
// checks what is left: the login status, whether the sign-on framework was logged out, the
// automatic login setting, the item and the number of login windows asked for.
TEST_F(SessionTransitions, EachEventLeavesStateFrameworkSettingAndItemAsTheTableSays)
{
    // The rows check a stored item, so without a keyring session there is nothing to test and the
    // body ends here.
    if (!enterSession())
        return;
    logintest::useLoginTestHome();
    struct Row
    {
        std::string event;
        // Status 2 is logged in and 0 logged out; 1 is the state that a lost network leaves, in
        // which the session is still held.
        std::int64_t from;
        std::function<void(SessionHarness&)> run;
        std::int64_t to;
        bool frameworkLoggedOut;
        bool autoLogin;
        bool itemKept;
        int loginRequests;
    };
    // Keeps the answer of the reachability check in step with the reported status: only 1 counts
    // as reachable. Otherwise the handler would be told one thing and find another when it asks.
    const auto network = [](std::int64_t status) {
        return [status](SessionHarness& h) {
            h.reachable = status == 1;
            h.delegate->netWorkStatusChanged(status);
        };
    };
    // The events differ in how much they give up. A lost network or sleep keeps setting and item.
    // A kick-out drops the item but keeps automatic login and asks for a new login. A user logout
    // drops both and asks for nothing. The read-only answer turns automatic login off but keeps
    // the item. A failed cookie refresh acts only in state 2.
    const std::vector<Row> rows{
        {"network lost in 2", 2, network(0), 1, false, true, true, 0},
        {"disconnect, reachable, no message", 2,
         [](SessionHarness& h) {
             const auto note = disconnect(std::nullopt, false);
             h.delegate->sessionDidDisconnect(&note);
         },
         0, false, true, true, 1},
        {"kick-out shown inside the window", 2,
         [](SessionHarness& h) {
             const auto note = disconnect("kicked", false);
             h.delegate->sessionDidDisconnect(&note);
         },
         0, true, true, false, 1},
        {"kick-out shown on top", 1,
         [](SessionHarness& h) {
             const auto note = disconnect("kicked on top", true);
             h.delegate->sessionDidDisconnect(&note);
         },
         0, true, true, false, 1},
        {"user logout", 2, [](SessionHarness& h) { h.delegate->loginOutYorvi(true); }, 0, true, false, false, 0},
        {"sleep", 2, [](SessionHarness& h) { h.delegate->receiveSleepNote("will sleep"); }, 0, false, true, true, 0},
        {"failed cookie refresh in 2", 2, [](SessionHarness& h) { h.delegate->refreshCookieFail(); }, 0, true, false,
         false, 1},
        {"failed cookie refresh in 0", 0, [](SessionHarness& h) { h.delegate->refreshCookieFail(); }, 0, false, true,
         true, 0},
        {"failed cookie refresh in 1", 1, [](SessionHarness& h) { h.delegate->refreshCookieFail(); }, 1, false, true,
         true, 0},
        {"read-only answer", 2, [](SessionHarness& h) { h.delegate->readOnlyLogout(); }, 0, true, false, true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.event);
        // A new harness for each row gives it its own clock, queue and call list, so a timer left
        // waiting by one event cannot run in the next row.
        SessionHarness h;
        auto& delegate = h.makeSession();
        // The preferences outlive the harness, and some rows turn automatic login off, so the user
        // and the settings are written again for each row.
        YVPreferences::setUserIDNum("2002");
        std::filesystem::create_directories(YVPreferences::newPersonalLogDirectory());
        YVPreferences::addUsername(kSessionUser);
        YVPreferences::setAutoLoginEnabled(true);
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "kept"}});
        // The item has to exist before the event, or "not kept" would hold without anything having
        // been deleted. A failed save therefore ends the test.
        ASSERT_TRUE(YVLoginCookieManager::saveCookieDataToKeyChain(kSessionUser));
        delegate.setLoginStatus(row.from);
        h.reachable = true;
        // What building the delegate and setting its status may have recorded is dropped, so the
        // counts below belong to the event alone.
        h.calls.clear();
        row.run(h);
        // The disconnect's wait, then the alerts after it.
        h.pass(1s);
        // Three seconds cover the alert that follows the login window by two. It is a second pass
        // because that wait begins only once the disconnect's own wait has run.
        h.pass(3s);
        EXPECT_EQ(delegate.loginStatus(), row.to);
        EXPECT_EQ(h.called("ssoLoginOut"), row.frameworkLoggedOut);
        EXPECT_EQ(YVPreferences::isAutoLoginEnabled(), row.autoLogin);
        // Read back from the keyring itself rather than from a recorded call, so this shows the
        // actual result of the event.
        EXPECT_EQ(YVLoginCookieManager::getCookieDataFromKeyChain(kSessionUser).has_value(), row.itemKept);
        EXPECT_EQ(h.count("loginPage"), static_cast<size_t>(row.loginRequests));
        // Here the text travels with the login window, so it is the last message passed to it and
        // needs no separate alert.
        if (row.event == "kick-out shown inside the window") {
            EXPECT_EQ(h.messages.back(), "kicked");
        }
        if (row.event == "kick-out shown on top") {
            // The window first, the alert on top of it two seconds later.
            EXPECT_EQ(h.messages.back(), "");
            // Looks at the calls from the login window onwards. The alert has to be the last of
            // them, since shown earlier it would lie under the window it belongs on top of.
            EXPECT_EQ(h.from("loginPage").back(), "loginWindowAlert kicked on top");
        }
        if (row.event == "failed cookie refresh in 2") {
            EXPECT_EQ(h.calls.back(), "loginWindowAlert " + YVLoginText::text("com_api_auth_error_alert"));
        }
        if (row.event == "read-only answer") {
            EXPECT_TRUE(h.called("readOnlySheet " + YVLoginText::text("readOnly error title")));
        }
        if (row.event == "sleep") {
            EXPECT_TRUE(delegate.isSystemIdle());
            EXPECT_TRUE(h.called("syncLogout"));
        }
        ::YVAppDelegate::setShared(nullptr);
    }
    // Cookies are held for the whole process, so they are cleared for the tests that follow.
    YVLoginCookieManager::clearCookies();
}

// The wake keeps the cookies for the relaunch; the relaunched process restores them and, with automatic login
// off, deletes the item at once while the session goes on in memory.
TEST_F(SessionTransitions, WakeSavesAndRelaunchesAndTheNextProcessKeepsNothingStored)
{
    if (!enterSession())
        return;
    // Automatic login is off, the case in which an item may not stay stored. The wake has to store
    // one all the same, as the relaunched process has no other way to the session.
    useSessionUser(false);
    // Starts as false so that the check for true after the wake shows that the wake set it.
    YVPreferences::setAutoRelaunchEnabled(false);
    {
        SessionHarness h;
        auto& delegate = h.makeSession();
        delegate.setLoginStatus(2);
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "session"}});
        delegate.receiveSleepNote("will sleep");
        EXPECT_EQ(delegate.loginStatus(), 0);
        delegate.receiveWakeNote("did wake");
        ASSERT_TRUE(h.wakeAnswered());
        EXPECT_TRUE(YVPreferences::isAutoRelaunchEnabled());
        EXPECT_EQ(h.count("relaunch"), 1u);
        EXPECT_TRUE(YVLoginCookieManager::getCookieDataFromKeyChain(kSessionUser).has_value());
        // Well past the two seconds after which a wake with a refused save would log in. With the
        // relaunch on its way no login window may appear.
        h.pass(3s);
        EXPECT_EQ(h.count("loginPage"), 0u);
    }
    // The relaunched process: nothing in memory yet.
    YVLoginCookieManager::clearCookies();
    // A second harness in the same process plays the relaunched one. What passes between the two
    // is the preferences and the keyring item, since the cookies in memory were cleared just
    // before.
    SessionHarness h;
    auto& delegate = h.makeSession();
    // The login puts the stored cookies back into memory, and then the relaunch flag is cleared
    // and the item deleted. Were the item deleted before it was read, the session would be lost.
    // The login window step still runs once, now with the cookies in place.
    delegate.loginYorvi();
    const auto cookies = YVLoginCookieManager::getCookies();
    ASSERT_TRUE(cookies && !cookies->empty());
    EXPECT_EQ(cookies->front().value(), "session");
    EXPECT_FALSE(YVPreferences::isAutoRelaunchEnabled());
    EXPECT_FALSE(YVLoginCookieManager::getCookieDataFromKeyChain(kSessionUser).has_value());
    EXPECT_EQ(h.count("loginPage"), 1u);
    YVLoginCookieManager::clearCookies();
}

// A logout or a sleep while the keyring still waits at wake (an unlock prompt) overtakes the wake: no relaunch
// follows, and after a logout that removed the kept cookies no item stays once the late save ended.
TEST_F(SessionTransitions, ALogoutOrSleepWhileTheWakeSaveWaitsEndsTheWake)
{
    if (!enterSession())
        return;
    useSessionUser(true);
    struct Row
    {
        const char* event;
        std::function<void(yvshell::YVAppDelegate&)> run;
        // A logout must leave nothing stored, even if the late save writes afterwards. A sleep
        // gives up only the relaunch and lets the saved cookies stay for the next wake.
        bool itemKept;
    };
    const Row rows[] = {
        {"user logout", [](yvshell::YVAppDelegate& delegate) { delegate.loginOutYorvi(true); }, false},
        {"sleep", [](yvshell::YVAppDelegate& delegate) { delegate.receiveSleepNote("will sleep"); }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.event);
        YVPreferences::setAutoRelaunchEnabled(false);
        // An item left by an earlier row would satisfy the sleep row's check without any save
        // having taken place.
        YVLoginCookieManager::deleteCookieDataFromKeyChain(kSessionUser);
        SessionHarness h;
        auto& delegate = h.makeSession();
        std::promise<void> unlock;
        // Has to be in place before the wake, because the save looks for the future as soon as it
        // runs.
        h.keyringUnlocked = unlock.get_future().share();
        delegate.setLoginStatus(2);
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "session"}});
        delegate.receiveSleepNote("will sleep");
        delegate.receiveWakeNote("did wake");
        // Runs while the save is still held, which puts the event between the wake and the
        // keyring's answer. The save is released only afterwards, so its answer arrives when the
        // wake has already been overtaken.
        row.run(delegate);
        unlock.set_value();
        ASSERT_TRUE(h.wakeAnswered());
        // The removal of what the late save wrote runs after it on the keyring's queue.
        EXPECT_TRUE(h.main.runUntil(
            [&] { return YVLoginCookieManager::getCookieDataFromKeyChain(kSessionUser).has_value() == row.itemKept; },
            5s));
        // The save itself succeeds here. That neither a relaunch nor its flag follows shows that
        // the answer was dropped because of the later event.
        EXPECT_FALSE(h.called("relaunch"));
        EXPECT_FALSE(YVPreferences::isAutoRelaunchEnabled());
        // Nor may the answer fall back to the login that follows a refused save two seconds later.
        h.pass(3s);
        EXPECT_EQ(h.count("loginPage"), 0u);
        ::YVAppDelegate::setShared(nullptr);
    }
    YVLoginCookieManager::clearCookies();
}

// ---- Without the keyring

class SessionEvents : public ::testing::Test
{
protected:
    // Every test starts logged out, with automatic login and relaunch off and an empty call list.
    // The list is cleared last, so what building the session records does not count as part of a
    // test.
    void SetUp() override
    {
        logintest::useLoginTestHome();
        h_.makeSession();
        YVPreferences::setUserIDNum("2002");
        std::filesystem::create_directories(YVPreferences::newPersonalLogDirectory());
        YVPreferences::addUsername(kSessionUser);
        YVPreferences::setAutoLoginEnabled(false);
        YVPreferences::setAutoRelaunchEnabled(false);
        h_.calls.clear();
    }
    // The cookies belong to the process and not to the harness, so destroying h_ would not remove
    // them.
    void TearDown() override { YVLoginCookieManager::clearCookies(); }
    yvshell::YVAppDelegate& delegate() { return *h_.delegate; }
    YVMainMenuModel& menu() { return h_.delegate->statusMenu(); }
    SessionHarness h_;
};

TEST_F(SessionEvents, NetworkLostWhileLoggedInReducesTheMenuAndKeepsTheSessionASecondLater)
{
    delegate().setLoginStatus(2);
    menu().refreshMainMenuAfterLogin();
    h_.reachable = false;
    delegate().netWorkStatusChanged(0);
    // These checks come before any time has passed: the menu is reduced at once, while the status
    // changes only when the wait is over.
    for (int tag : {Tag::kOpenFolder, Tag::kDriveWeb, Tag::kResynchronize})
        EXPECT_TRUE(menu().item(tag).hidden) << tag;
    EXPECT_EQ(menu().syncStatusView().image(), "ic_networkError");
    EXPECT_EQ(menu().tooltip(), YVMenuText::text("tray_syncinfo_notstable"));
    // The wait is a timer: nothing has changed yet.
    EXPECT_EQ(delegate().loginStatus(), 2);
    // The two passes fix the wait at exactly one second: after 999 ms the status is still 2, and
    // one millisecond later it is 1.
    h_.pass(999ms);
    EXPECT_EQ(delegate().loginStatus(), 2);
    h_.pass(1ms);
    EXPECT_EQ(delegate().loginStatus(), 1);
    // The session is kept for when the network returns, so the framework stays logged in and only
    // the sync controller is logged out.
    EXPECT_FALSE(h_.called("ssoLoginOut"));
    EXPECT_EQ(h_.count("syncLogout"), 1u);
}

TEST_F(SessionEvents, NetworkLostWhileLoggedOutChangesOnlyTheMenu)
{
    // -1 is handled as a lost network just as 0 is. With status 0 there is no session to put on
    // hold, so even after two seconds not a single neighbour has been called.
    delegate().netWorkStatusChanged(-1);
    h_.pass(2s);
    EXPECT_TRUE(menu().item(Tag::kOpenFolder).hidden);
    EXPECT_EQ(delegate().loginStatus(), 0);
    EXPECT_TRUE(h_.calls.empty());
}

TEST_F(SessionEvents, NetworkBackRequestsOneLoginUnlessOneIsPendingWithoutAutomaticLogin)
{
    // A pending login blocks another one as long as automatic login is off, so the first return of
    // the network asks for nothing.
    delegate().callLoginMethod = true;
    delegate().netWorkStatusChanged(1);
    EXPECT_EQ(h_.count("loginPage"), 0u);

    // With automatic login on the request goes out although one is still marked as pending, and
    // the mark stays set.
    YVPreferences::setAutoLoginEnabled(true);
    delegate().netWorkStatusChanged(1);
    EXPECT_EQ(h_.count("loginPage"), 1u);
    EXPECT_TRUE(delegate().callLoginMethod);

    // Lost then back while logged out: one request.
    YVPreferences::setAutoLoginEnabled(false);
    // Losing the network clears the pending mark, so the next return may ask again without
    // automatic login. The count goes on from before, which makes 2 the total of both requests.
    delegate().netWorkStatusChanged(0);
    EXPECT_FALSE(delegate().callLoginMethod);
    delegate().netWorkStatusChanged(1);
    EXPECT_EQ(h_.count("loginPage"), 2u);
}

TEST_F(SessionEvents, TheReachabilityNotificationReachesTheHandler)
{
    delegate().addObservers();
    // The menu is checked straight after the post, without running the queue or moving the clock:
    // this part of the handler acts during the post itself.
    platform::NotificationCenter::defaultCenter().post(yvshell::YVAppDelegate::kReachabilityChangedNotification,
                                                       {{"status", std::int64_t{0}}});
    EXPECT_TRUE(menu().item(Tag::kDriveWeb).hidden);
    // The notification center is shared by the process, so this delegate is taken off it before
    // the fixture destroys it.
    delegate().removeObservers();
}

TEST_F(SessionEvents, WakeWithARefusingKeyringLogsInTwoSecondsLaterOnlyWhenReachableAndNonePending)
{
    struct Row
    {
        bool reachable;
        bool pending;
        size_t logins;
    };
    // The login after a refused save needs both conditions: with the network away or a login
    // already pending, the two seconds pass and nothing is asked for.
    for (const Row& row : {Row{true, false, 1}, Row{false, false, 0}, Row{true, true, 0}}) {
        SCOPED_TRACE(testing::Message() << "reachable " << row.reachable << " pending " << row.pending);
        h_.calls.clear();
        h_.keyringTakesCookies = false;
        h_.reachable = row.reachable;
        // Set to true so that the false after the answer shows that the refused save took the
        // relaunch back.
        YVPreferences::setAutoRelaunchEnabled(true);
        delegate().receiveSleepNote("will sleep");
        // Set between sleep and wake, so that whatever the sleep does to the mark cannot change
        // the row.
        delegate().callLoginMethod = row.pending;
        delegate().receiveWakeNote("did wake");
        ASSERT_TRUE(h_.wakeAnswered());
        EXPECT_FALSE(YVPreferences::isAutoRelaunchEnabled());
        EXPECT_FALSE(delegate().isSystemIdle());
        EXPECT_FALSE(h_.called("relaunch"));
        // At 1999 ms nothing may have been asked for; the last millisecond completes the two
        // seconds.
        h_.pass(1999ms);
        EXPECT_EQ(h_.count("loginPage"), 0u);
        h_.pass(1ms);
        EXPECT_EQ(h_.count("loginPage"), row.logins);
    }
}

// The keyring may wait for the user to unlock it at wake: the save runs off the main queue, the tray answers
// meanwhile, and the relaunch follows the keyring's answer.
TEST_F(SessionEvents, TheWakeSaveRunsOffTheMainQueueWhileTheTrayAnswers)
{
    std::promise<void> unlock;
    h_.keyringUnlocked = unlock.get_future().share();
    h_.keyringTakesCookies = false;
    // Starts out as this thread, so the check for a different one below fails not only if the save
    // runs here but also if it does not run at all.
    h_.saveThread = std::this_thread::get_id();
    delegate().receiveSleepNote("will sleep");
    delegate().receiveWakeNote("did wake");
    EXPECT_TRUE(delegate().isKeepingCookiesAtWake());
    // The save is still held at this point. If it ran on the main queue, the wake would not have
    // returned before the five-second limit and the pause could not be answered in between.
    delegate().pauseSync(true);
    EXPECT_TRUE(h_.called("pauseSyncTask YES"));
    EXPECT_FALSE(h_.called("relaunch"));
    unlock.set_value();
    ASSERT_TRUE(h_.wakeAnswered());
    EXPECT_NE(h_.saveThread.load(), std::this_thread::get_id());
    // The refused save's steps follow its answer: a login two seconds later.
    EXPECT_FALSE(delegate().isSystemIdle());
    h_.pass(2s);
    EXPECT_EQ(h_.count("loginPage"), 1u);
}

TEST_F(SessionEvents, AnEngineThatCannotStopReducesTheMenuAndKeepsTheState)
{
    delegate().setLoginStatus(2);
    menu().refreshMainMenuAfterLogin();
    // The menu is reduced to a row that tells the user to quit, but the status stays 2: an engine
    // that cannot be stopped is not a logout.
    delegate().syncStopOperationFailed();
    EXPECT_EQ(menu().icon(), "sync failure");
    for (int tag : {Tag::kPauseSync, Tag::kFailedItems, Tag::kNotices, Tag::kOpenFolder, Tag::kResynchronize,
                    Tag::kDriveWeb})
        EXPECT_TRUE(menu().item(tag).hidden) << tag;
    EXPECT_EQ(menu().syncStatusView().image(), "ic_error");
    EXPECT_EQ(menu().syncStatusView().title(), YVMenuText::text("tray_syncinfo_exception"));
    EXPECT_EQ(menu().syncStatusView().details(), YVMenuText::text("tray_syncinfo_quitApp"));
    EXPECT_EQ(delegate().loginStatus(), 2);
}

TEST_F(SessionEvents, QuittingLogsTheSyncControllerOutTwiceAndTerminatesInOrder)
{
    delegate().addObservers();
    delegate().quitApp(true);
    // The terminate neighbour only records, so the second half of quitting does not follow by
    // itself and is called by hand below. The sync controller is logged out in each half.
    EXPECT_EQ(h_.calls, (std::vector<std::string>{"syncLogout", "terminate"}));
    h_.calls.clear();
    delegate().applicationWillTerminate();
    // The database is closed last, after the sync controller has been logged out and the file
    // manager's marks have been cleared.
    EXPECT_EQ(h_.calls, (std::vector<std::string>{"removeDeliveredNotifications", "syncLogout",
                                                  "clearFinderSyncStatus", "closeDB"}));
    EXPECT_TRUE(delegate().observedNotifications().empty());
    EXPECT_TRUE(logged("click menu item \"Quit\"."));
    EXPECT_TRUE(logged("User Quit App"));
}

// ---- Menu commands

TEST_F(SessionEvents, ACommandWithoutSenderLeavesNoClickLine)
{
    // Earlier tests may have logged clicks, and logged() searches all records, so the check for a
    // missing line needs an empty logger.
    yvtest::memoryRemoteLogger()->clear();
    // The argument says whether a menu item sent the command. Without one the page still opens, as
    // the two equal calls at the end show, but no click is written to the log.
    delegate().showHelpPage(false);
    EXPECT_FALSE(logged("click menu item"));
    delegate().showHelpPage(true);
    EXPECT_TRUE(logged("click menu item \"Help\"."));
    EXPECT_EQ(h_.calls, (std::vector<std::string>{"openUrl https://help.yorvi.com/de-tray-hc",
                                                  "openUrl https://help.yorvi.com/de-tray-hc"}));
}

TEST_F(SessionEvents, OpenFolderWithoutARootShowsTheAlertAndOpensNothing)
{
    // A root left in the preferences would open a folder instead of showing the alert.
    YVPreferences::removeUrlFormatRootDirectory();
    delegate().openYorviPath(true);
    EXPECT_EQ(h_.calls, (std::vector<std::string>{"sheet Local location not set yet"}));
    YVPreferences::setUrlFormatRootDirectory("/tmp/yorvi-root");
    delegate().openYorviPath(false);
    EXPECT_EQ(h_.calls.back(), "openLocation /tmp/yorvi-root");
    YVPreferences::removeUrlFormatRootDirectory();
}

TEST_F(SessionEvents, ResynchronizeResetsTheLastSyncTimeBeforeSyncStarts)
{
    delegate().reSynchronize(true);
    // The value in the second line was read when sync started, so the 0 shows that the reset had
    // already taken effect.
    EXPECT_EQ(h_.calls, (std::vector<std::string>{"resetLastSyncTime", "processAfterLoginFinish lastSyncTime=0"}));
}

TEST_F(SessionEvents, PauseTwicePausesThenResumes)
{
    delegate().setLoginStatus(2);
    menu().refreshMainMenuAfterLogin();
    yvtest::memoryRemoteLogger()->clear();
    // Goes through the command table by tag, the way a click does, rather than calling the pause
    // directly. The command asks the engine whether it is paused and does the opposite, so the
    // same tag pauses first and resumes second.
    delegate().runMenuCommand(Tag::kPauseSync);
    EXPECT_TRUE(h_.paused);
    EXPECT_EQ(menu().icon(), "sync pause");
    EXPECT_TRUE(menu().item(Tag::kResynchronize).hidden);
    EXPECT_EQ(menu().item(Tag::kPauseSync).title, YVMenuText::text("start sync"));
    // The logged name is that of the action taken by this click, though the item's title has
    // already changed to the next one.
    EXPECT_TRUE(logged("click menu item \"Pause synchronization\"."));
    delegate().runMenuCommand(Tag::kPauseSync);
    EXPECT_FALSE(h_.paused);
    EXPECT_EQ(menu().item(Tag::kPauseSync).title, YVMenuText::text("pause sync"));
    EXPECT_TRUE(logged("click menu item \"Restart synchronization\"."));
    EXPECT_EQ(h_.calls, (std::vector<std::string>{"pauseSyncTask YES", "pauseSyncTask NO"}));
}

TEST_F(SessionEvents, StatusRowAndNoticeBadgeAndSyncStatusOutsideTwo)
{
    delegate().showSyncStatusMenuItem(true);
    // The second call must not insert the row again; the layout has to hold it exactly once.
    delegate().showSyncStatusMenuItem(true);
    const auto layout = menu().layout();
    EXPECT_EQ(std::count(layout.begin(), layout.end(), static_cast<int>(Tag::kStatusRow)), 1);
    // The next two lines index into the layout, so a shorter one has to end the test here.
    ASSERT_GE(layout.size(), 2u);
    EXPECT_EQ(layout[0], Tag::kStatusRow);
    EXPECT_EQ(layout[1], Tag::kSeparator);
    delegate().showSyncStatusMenuItem(false);
    const auto without = menu().layout();
    EXPECT_EQ(std::count(without.begin(), without.end(), static_cast<int>(Tag::kStatusRow)), 0);
    // The separator goes in and out together with the row; left behind, it would be the first
    // entry of the menu.
    EXPECT_NE(without.front(), Tag::kSeparator);

    delegate().nBadgeStatusChanged(true);
    // The badge change is handed to the main queue, so it can be seen in the menu only after the
    // queue has run.
    h_.main.runPending();
    EXPECT_TRUE(menu().hasNoticeBadge());
    delegate().nBadgeStatusChanged(false);
    h_.main.runPending();
    EXPECT_FALSE(menu().hasNoticeBadge());

    // The fixture starts logged out, and a sync state reported outside status 2 must leave the
    // icon alone.
    const auto icon = menu().icon();
    delegate().syncStatusChanged(std::int64_t{3});
    EXPECT_EQ(menu().icon(), icon);
}

TEST_F(SessionEvents, ReopenWaitsForTheClientsWindowAndLogsInWhenLoggedOut)
{
    delegate().setLoginStatus(2);
    h_.loginListOpen = true;
    // While the login list is open, a reopen is turned down and does nothing at all, even with
    // status 2.
    EXPECT_FALSE(delegate().applicationShouldHandleReopen());
    EXPECT_TRUE(h_.calls.empty());
    h_.loginListOpen = false;
    delegate().setLoginStatus(0);
    // Logged out, the reopen is accepted and leads to the login window. The folder is not opened
    // as well, which the search for any "openLocation" call makes sure of.
    EXPECT_TRUE(delegate().applicationShouldHandleReopen());
    EXPECT_EQ(h_.count("loginPage"), 1u);
    EXPECT_TRUE(std::none_of(h_.calls.begin(), h_.calls.end(),
                             [](const std::string& call) { return call.starts_with("openLocation"); }));
}

} // namespace
