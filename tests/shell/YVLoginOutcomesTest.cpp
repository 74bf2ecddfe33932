// The application delegate's login requests (with a real keyring item) and login outcomes, with a recording
// login bridge.
#include "app/foundation/YVError.h"
#include "app/foundation/YVPreferences.h"
#include "app/session/records/YVAppNotifications.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/shell/YVDocumentController.h"
#include "app/shell/YVLoginText.h"
#include "tests/shell/LoginChainFixture.h"
#include "tests/support/KeyringSession.h"
#include "tests/support/TempDir.h"

#include "platform/core/NotificationCenter.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace std::chrono_literals;
using logintest::LoginChainHarness;

// Someone signed in before: the id number (with its folder) and the last user name.
void signedInBefore(const std::string& idNo, const std::string& userName)
{
    YVPreferences::setUserIDNum(idNo);
    std::filesystem::create_directories(YVPreferences::newPersonalLogDirectory());
    YVPreferences::addUsername(userName);
}

// Only the user id varies. The tests read the domain d1 back from the preferences after a sign-in.
YVLogin login(const std::string& id)
{
    YVLogin record;
    record.setUserID(id);
    record.setUserIDNo("1001");
    record.setDomainID("d1");
    return record;
}

// Builds the notice through the decoder. If the decoder refuses the JSON, a bare notice with just
// the update condition comes back, so tests may rely on that field alone: 1 for forced, 0 for not.
YVNoticeModel loginUpdateNotice(bool forced)
{
    nlohmann::json json{{"noticeUuid", "n1"}, {"noticeType", 2}, {"updateVersion", "99.0.0"},
                        {"updateCondition", forced ? 1 : 0}};
    auto decoded = YVNoticeModel::decode(json);
    if (decoded)
        return decoded.value();
    YVNoticeModel notice;
    notice.setUpdateCondition(forced ? 1 : 0);
    return notice;
}

// ---- The login request with the keyring

class LoginRequestKeyring : public yvtest::KeyringSessionTest
{
};

// One delegate, one keyring and one set of preferences serve all the cases in turn, so each case
// starts from what the one before left behind. Moving or removing a case can change the conditions
// of those after it.
TEST_F(LoginRequestKeyring, DecisionTable)
{
    // On false the body ends here, before anything reaches the keyring.
    if (!enterSession())
        return;
    LoginChainHarness h;
    auto& delegate = h.make();
    signedInBefore("1001", "u@corp.example");
    const std::string user = "u@corp.example";
    // Puts the cookie in the store as well as in the keyring, so a case that needs an empty store
    // has to clear it afterwards. A failed ASSERT leaves just this lambda, not the test.
    const auto keep = [&] {
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "kept"}});
        ASSERT_TRUE(YVLoginCookieManager::saveCookieDataToKeyChain(user));
    };
    const auto itemKept = [&] { return YVLoginCookieManager::getCookieDataFromKeyChain(user).has_value(); };
    // Looks at the value too, so a store that merely holds some other cookie does not count as
    // restored.
    const auto restored = [] {
        const auto cookies = YVLoginCookieManager::getCookies();
        return cookies && !cookies->empty() && cookies->front().value() == "kept";
    };

    // A notice popup waits: it comes forward, nothing else.
    h.noticePopupOpen = true;
    delegate.loginYorvi();
    EXPECT_EQ(h.calls, (std::vector<std::string>{"raiseNoticePopup", "activate"}));
    h.noticePopupOpen = false;

    // Relaunch flag, automatic login off: the item is restored, the flag cleared, the login silent.
    keep();
    YVLoginCookieManager::clearCookies();
    YVPreferences::setAutoLoginEnabled(false);
    YVPreferences::setAutoRelaunchEnabled(true);
    // Drops the calls of the popup case, so the count of login pages below belongs to this login
    // alone.
    h.calls.clear();
    delegate.loginYorvi();
    EXPECT_TRUE(restored());
    EXPECT_FALSE(YVPreferences::isAutoRelaunchEnabled());
    // The page is requested for a silent login too; what makes it silent is the restored cookie,
    // not the absence of this call.
    EXPECT_EQ(h.count("loginPage"), 1u);
    // Without automatic login the item carried the session over the relaunch only: deleted once restored.
    EXPECT_FALSE(itemKept());
    // The item has just been deleted, so the next case needs a new one.
    keep();

    // Automatic login on, item present: restored (silent login).
    YVLoginCookieManager::clearCookies();
    YVPreferences::setAutoLoginEnabled(true);
    delegate.loginYorvi();
    EXPECT_TRUE(restored());
    EXPECT_TRUE(itemKept());

    // Automatic login on, item absent, empty cookie store: the window, and the item is deleted (absent stays).
    ASSERT_TRUE(YVLoginCookieManager::deleteCookieDataFromKeyChain(user));
    YVLoginCookieManager::clearCookies();
    h.calls.clear();
    delegate.loginYorvi();
    EXPECT_FALSE(YVLoginCookieManager::getCookies());
    EXPECT_FALSE(itemKept());
    EXPECT_EQ(h.count("loginPage"), 1u);

    // Automatic login off, state 0, store empty: never restored; the item is deleted before the window.
    keep();
    YVLoginCookieManager::clearCookies();
    YVPreferences::setAutoLoginEnabled(false);
    delegate.loginYorvi();
    EXPECT_FALSE(YVLoginCookieManager::getCookies());
    EXPECT_FALSE(itemKept());

    // Automatic login off with a cookie store that holds cookies: the item stays.
    keep();
    // No clearCookies() after this, unlike the cases above: the cookies left in the store are the
    // condition under test.
    delegate.loginYorvi();
    EXPECT_TRUE(itemKept());

    // State 1 (session kept): the restore is tried even with automatic login off.
    YVLoginCookieManager::clearCookies();
    // Automatic login is still off and the item is still there from the case before, so the status
    // is the one reason left to restore it.
    delegate.setLoginStatus(1);
    EXPECT_TRUE(delegate.shouldLoginWithCookie());
    delegate.loginYorvi();
    EXPECT_TRUE(restored());
    delegate.setLoginStatus(0);
    EXPECT_FALSE(delegate.shouldLoginWithCookie());
    YVLoginCookieManager::clearCookies();
}

// ---- Outcomes

class LoginOutcomes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        logintest::useLoginTestHome();
        h_.make();
        signedInBefore("1001", "u@corp.example");
    }
    // The cookie store is shared by the whole process, so a test must not leave its cookies
    // behind.
    void TearDown() override { YVLoginCookieManager::clearCookies(); }
    // Sends one failed-login notification with the given details and then runs the main queue, so
    // the window and its message have been recorded when it returns. Empty details stand for a
    // failure without a reason.
    void fail(platform::UserInfo info)
    {
        platform::Notification note;
        note.name = YVCMSLoginDidFailedNotification;
        note.userInfo = std::move(info);
        h_.delegate->sessionSSOLoginDidFail(note);
        h_.main.runPending();
    }
    LoginChainHarness h_;
};

TEST_F(LoginOutcomes, EveryFailureCodeShowsItsTextInTheLoginWindow)
{
    // The argument is the number that the text has to contain, and it is empty for texts without
    // one. Codes 1, 22 and 40 share a key, but the last two also show their code; 7777, which has
    // no text of its own, gets the same one as 1001.
    struct Row
    {
        std::int32_t code;
        std::string key;
        std::optional<std::string> argument;
    };
    const std::vector<Row> rows{{1, "incorrect username or password", std::nullopt},
                                {9, "user id unable", std::nullopt},
                                {21, "no internet, cannot login", std::nullopt},
                                {22, "incorrect username or password", "22"},
                                {40, "incorrect username or password", "40"},
                                {49, "use real ID error", std::nullopt},
                                {491, "Policy auth error", std::nullopt},
                                {501, "no internet, cannot login", std::nullopt},
                                {1001, "no connection info", std::nullopt},
                                {1002, "Cannot connect to Yorvi server", std::nullopt},
                                {1100, "login user max count", std::nullopt},
                                {7777, "no connection info", std::nullopt}};
    for (const auto& row : rows) {
        h_.calls.clear();
        h_.messages.clear();
        // Cookies, status and the login flag are set anew for each row, so the checks below prove
        // that this failure reset them and not an earlier one.
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "x"}});
        h_.delegate->setLoginStatus(2);
        h_.delegate->callLoginMethod = true;
        fail({{"resultCode", row.code}});
        const std::string expected = YVLoginText::format(row.key, row.argument);
        // Without this, a missing text would make both sides empty and the comparison would pass.
        EXPECT_FALSE(expected.empty());
        ASSERT_EQ(h_.messages, std::vector<std::string>{expected}) << row.code;
        if (row.argument) {
            EXPECT_NE(expected.find(*row.argument), std::string::npos) << "the code is in the text";
        }
        // Of all the codes in the table, just 491 also opens the policy page.
        EXPECT_EQ(h_.count("openPolicyPage"), row.code == 491 ? 1u : 0u) << row.code;
        // Always logged out, the framework too, the cookies gone.
        EXPECT_EQ(h_.delegate->loginStatus(), 0);
        EXPECT_TRUE(h_.called("ssoLoginOut"));
        EXPECT_FALSE(YVLoginCookieManager::getCookies());
        EXPECT_FALSE(h_.delegate->callLoginMethod);
        EXPECT_TRUE(h_.delegate->statusMenu().item(YVMainMenuModel::kLogin).enabled);
    }
    // The error object's code wins over the result code.
    h_.messages.clear();
    fail({{"resultCode", std::int32_t{0}}, {"error", YVError::errorWithDomain("login", 9)}});
    EXPECT_EQ(h_.messages, std::vector<std::string>{YVLoginText::format("user id unable", std::nullopt)});
}

TEST_F(LoginOutcomes, RefusedAddressComesTwoSecondsLaterOnTopOfTheLoginWindow)
{
    fail({{"resultCode", std::int32_t{502}}, {"userIP", std::string("203.0.113.9")}});
    EXPECT_EQ(h_.count("loginPage"), 1u);
    // One message, and it is empty: the refused address is kept for the alert instead of being
    // shown in the window.
    EXPECT_EQ(h_.messages, std::vector<std::string>{""}) << "the window opens without a message";
    const std::string alert = "loginWindowAlert " + YVLoginText::format("IDS_WEB_LOGIN_ERROR14", "203.0.113.9");
    // 1.9 seconds here and 0.1 more below, so the alert is shown to come at two seconds and not
    // before.
    h_.clock.advance(1900ms);
    h_.main.runPending();
    EXPECT_FALSE(h_.called(alert));
    h_.clock.advance(100ms);
    h_.main.runPending();
    EXPECT_EQ(h_.count(alert), 1u);
    // This looks at the expected string, but the count above has matched it with the recorded
    // alert, so the address was shown to the user.
    EXPECT_NE(alert.find("203.0.113.9"), std::string::npos);
}

TEST_F(LoginOutcomes, ReadOnlyAccountGetsTheSheetAndNoReasonClosesEverything)
{
    // The error's domain and code lead to the sheet, although the result code is 0.
    fail({{"resultCode", std::int32_t{0}}, {"error", YVError::errorWithDomain("migration status", 1998)}});
    EXPECT_EQ(h_.count("readOnlySheet " + YVLoginText::text("readOnly error title")), 1u);
    EXPECT_TRUE(h_.messages.empty()) << "no login window message";

    // The shared controller is used because the delegate closes its documents, not those of a
    // controller made by the test.
    auto& documents = YVDocumentController::sharedDocumentController();
    documents.openDocumentWithType(YVDocumentController::kFailedItemsDocumentType, true);
    h_.calls.clear();
    // Neither a result code nor an error: the documents are closed and the login window opens with
    // an empty message.
    fail({});
    EXPECT_TRUE(documents.documents().empty());
    EXPECT_EQ(h_.messages, std::vector<std::string>{""});
    EXPECT_EQ(h_.count("loginPage"), 1u);
}

TEST_F(LoginOutcomes, SignInStoresTheUserAndHandsOverWithoutAPopup)
{
    // Starts from off, so that the later YES can only come from the accepted sign-in.
    YVPreferences::setAutoLoginEnabled(false);
    platform::Notification note;
    note.name = YVSSOLoginDidFinishedNotification;
    // Not a login record: ignored.
    note.userInfo = {{YVNotificationObjectKey, std::string("not a login")}, {"isRememberId", true}};
    // The object is a plain string, so the handler leaves at once: no call is recorded and the
    // remember flag beside it has no effect.
    h_.delegate->ssoLoginFinished(note);
    EXPECT_TRUE(h_.calls.empty());
    EXPECT_FALSE(YVPreferences::isAutoLoginEnabled());

    note.userInfo = {{YVNotificationObjectKey, login("v@corp.example")}, {"isRememberId", true}};
    h_.delegate->ssoLoginFinished(note);
    EXPECT_EQ(YVPreferences::lastUsername(), "v@corp.example");
    EXPECT_EQ(YVPreferences::getDomainID(), "d1");
    EXPECT_TRUE(YVPreferences::isAutoLoginEnabled());
    // The notices are fetched first and the session is handed over straight after. With nothing in
    // between or behind, no popup was shown.
    EXPECT_EQ(h_.from("getSignInNotices"), (std::vector<std::string>{"getSignInNotices", "handOver v@corp.example"}));

    // "isRememberId" NO never turns automatic login off.
    note.userInfo = {{YVNotificationObjectKey, login("v@corp.example")}, {"isRememberId", false}};
    h_.delegate->ssoLoginFinished(note);
    EXPECT_TRUE(YVPreferences::isAutoLoginEnabled());
}

TEST_F(LoginOutcomes, UpdateNoticeHoldsTheLoginUntilItsLaterBlock)
{
    // The notice that is not forced goes first, then the forced one; both hold the login back, but
    // they differ in the user name shown.
    for (const bool forced : {false, true}) {
        h_.calls.clear();
        h_.noticeInfo = YVNoticeInfo{{}, loginUpdateNotice(forced)};
        h_.showNoticePop = true;
        platform::Notification note;
        note.name = YVSSOLoginDidFinishedNotification;
        note.userInfo = {{YVNotificationObjectKey, login("w@corp.example")}};
        h_.delegate->ssoLoginFinished(note);
        EXPECT_FALSE(h_.called("showNoticePopup")) << "the popup opens on the main queue";
        h_.main.runPending();
        ASSERT_TRUE(h_.called("showNoticePopup"));
        EXPECT_FALSE(h_.called("handOver w@corp.example")) << "the session waits";
        // The login item stays disabled while the popup is open, so a second login cannot be
        // started from the menu.
        EXPECT_FALSE(h_.delegate->statusMenu().item(YVMainMenuModel::kLogin).enabled);
        // Compares two truth values: the name is in the menu during a forced update and must not
        // be there during one that can be put off.
        EXPECT_EQ(h_.delegate->statusMenu().userName() == "w@corp.example", forced);
        // Runs the block that the popup was given, which is what lets the waiting login go on; the
        // count then shows a single handover.
        h_.cancelUpdateBlock();
        EXPECT_EQ(h_.count("handOver w@corp.example"), 1u);
        // Removes the name so that one round cannot decide the name check of the next.
        h_.delegate->statusMenu().setUserName("");
    }
}

TEST_F(LoginOutcomes, RefusedSignInLogsOutForgetsTheItemAndOpensTheWindow)
{
    // Starts from on, so that the NO below is the work of the refusal.
    YVPreferences::setAutoLoginEnabled(true);
    platform::Notification note;
    note.name = YVSSOLoginDidFailedNotification;
    h_.delegate->ssoLoginFailed(note);
    EXPECT_FALSE(YVPreferences::isAutoLoginEnabled());
    // The framework is logged out first, then the logout is finished, and the window opens last.
    // All three are recorded before the main queue runs.
    EXPECT_EQ(h_.from("ssoLoginOut"), (std::vector<std::string>{"ssoLoginOut", "logoutDidFinish", "loginPage"}));
    // The menu is read after the queued work has run, when login has to be possible again.
    h_.main.runPending();
    EXPECT_TRUE(h_.delegate->statusMenu().item(YVMainMenuModel::kLogin).enabled);
}

} // namespace
