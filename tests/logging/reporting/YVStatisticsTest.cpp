// Usage statistics: the closed table of events, the request address, what reaches the local drive
// service's click receiver, the interface hooks and the companion bridge.
#include "app/foundation/YVDevice.h"
#include "app/logging/reporting/HubrixApi.h"
#include "app/logging/reporting/HubrixEvent.h"
#include "app/logging/reporting/HubrixEventParams.h"
#include "app/logging/reporting/YVClick.h"
#include "app/logging/reporting/YVHubrixManager.h"
#include "app/logging/reporting/ZEPManager.h"
#include "app/serverapi/YVDomainConfig.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "platform/http/HttpTransport.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

namespace {

// The code has three parts: page, category and action. The category comes from the table, as the
// caller names just the page and the action.
HubrixEventCode statsCode(const char* page, const char* action)
{
    return HubrixEvent::fromNames(page, action).code();
}

// The fields stand in the order of the struct: page, "ev", application name, device, time,
// category, action, language and version. The application name has two spaces on purpose, to show
// what the address does with them.
HubrixApi::click statsClick()
{
    return {"menu", "ev", "yorvi  explorer.mac", "ABC", "1700000000123456", "menulist", "quit", "ko_KR", "0.0.1_url"};
}

// Sets the environment name alone, so the host names checked below follow from that name and the
// defaults.
YVDomainConfig::Sources statsEnvironment(const std::string& name)
{
    YVDomainConfig::Sources sources;
    sources.applicationEnvironment = name;
    return sources;
}

} // namespace

TEST(YVStatisticsTest, TheTableHas107EventsWithTheirCodes)
{
    const auto events = HubrixEvent::allEvents();
    EXPECT_EQ(events.size(), 107u);
    std::map<std::string, int> perPage;
    // Pairs are collected in a set, so the size check below fails if a page lists the same action
    // twice.
    std::set<std::pair<std::string, std::string>> pairs;
    for (const auto& event : events) {
        ++perPage[std::string(event.pageName())];
        pairs.emplace(event.pageName(), event.actionName());
        // Every listed pair maps back to itself.
        EXPECT_EQ(HubrixEvent::fromNames(event.pageName(), event.actionName()), event);
    }
    EXPECT_EQ(pairs.size(), 107u);
    // The counts add up to the 107 events, so moving an event to another page fails here even
    // though the total stays the same.
    EXPECT_EQ(perPage, (std::map<std::string, int>{{"syncpopup", 2},
                                                   {"menu", 13},
                                                   {"failpopup", 3},
                                                   {"LNB", 5},
                                                   {"sync", 7},
                                                   {"setinfo", 7},
                                                   {"file", 4},
                                                   {"infotab", 3},
                                                   {"result", 12},
                                                   {"managelogin", 3},
                                                   {"vqqaguide", 24},
                                                   {"kpqaguide", 24}}));

    // Picked for the edges of the lookup. An unknown action on a known page keeps that page's
    // category and gets the action "none"; an unknown page becomes "menu", "menulist", "none",
    // even with an action that menu knows. Upper and lower case count, so "Menu" is unknown, while
    // "Goguidejp" and "goguidejp" are both listed. The spelling "helpcennter" is the one that menu
    // lists.
    const std::tuple<const char*, const char*, HubrixEventCode> cases[] = {
        {"syncpopup", "opensync", {"syncpopup", "sync_bt", "opensync"}},
        {"syncpopup", "x", {"syncpopup", "sync_bt", "none"}},
        {"failpopup", "deleteitem", {"failpopup", "delete_bt", "deleteitem"}},
        {"failpopup", "helpcenter", {"failpopup", "link", "helpcenter"}},
        {"sync", "savesync", {"sync", "confirm", "savesync"}},
        {"sync", "makefolder", {"sync", "select", "makefolder"}},
        {"sync", "helpcenter", {"sync", "link", "helpcenter"}},
        {"setinfo", "logout", {"setinfo", "logout_bt", "logout"}},
        {"setinfo", "login", {"setinfo", "logincheck", "login"}},
        {"infotab", "sendlog", {"infotab", "send_bt", "sendlog"}},
        {"infotab", "copyinfo", {"infotab", "copy_bt", "copyinfo"}},
        {"managelogin", "confirm", {"managelogin", "confirm_bt", "confirm"}},
        {"managelogin", "logout", {"managelogin", "click", "logout"}},
        {"kpqaguide", "Goguidejp", {"kpqaguide", "link", "Goguidejp"}},
        {"kpqaguide", "goguidejp", {"kpqaguide", "link", "goguidejp"}},
        {"kpqaguide", "GOGUIDEJP", {"kpqaguide", "link", "none"}},
        {"Menu", "quit", {"menu", "menulist", "none"}},
        {"menu", "helpcenter", {"menu", "menulist", "none"}},
        {"menu", "helpcennter", {"menu", "menulist", "helpcennter"}},
        {"LNB", "setmyinfo", {"LNB", "setting", "setmyinfo"}},
        {"result", "actionhistory", {"result", "rclick", "actionhistory"}},
    };
    for (const auto& [page, action, code] : cases)
        EXPECT_EQ(statsCode(page, action), code) << page << " " << action;
    // The two spellings have to stay separate events, so a lookup that ignores case would break
    // the table.
    EXPECT_NE(HubrixEvent::fromNames("kpqaguide", "Goguidejp"), HubrixEvent::fromNames("kpqaguide", "goguidejp"));
}

TEST(YVStatisticsTest, ParametersAndTheRequestAddress)
{
    // The expected names are what remains after lower-casing, taking out each "drive" and adding "
    // explorer.mac". "Yorvi Drive" leaves "yorvi " with its space, hence the two spaces; "DriveX
    // drive" loses the word twice and leaves "x ".
    EXPECT_EQ(HubrixEventParams::appName("Yorvi Drive"), "yorvi  explorer.mac");
    EXPECT_EQ(HubrixEventParams::appName("DriveX drive"), "x  explorer.mac");
    // The time is written as whole microseconds since 1970 in plain digits, without a separator.
    EXPECT_EQ(HubrixEventParams::microseconds(
                  std::chrono::system_clock::time_point(std::chrono::microseconds(1'700'000'000'123'456))),
              "1700000000123456");

    // An event whose action is "none" still gives parameters, but they are not sendable. That is
    // how names missing from the table are kept from being sent.
    const auto params = HubrixEventParams::make(HubrixEvent::fromNames("menu", "none"), {});
    EXPECT_FALSE(params.isSendable());
    // The page and "ev" follow the text directly, without spaces, so "checkmenuev" is the expected
    // form.
    EXPECT_TRUE(params.failureLine().starts_with("build param fail please checkmenuev"));
    EXPECT_TRUE(HubrixEventParams::make(HubrixEvent::fromNames("menu", "quit"), {}).isSendable());

    YVDomainConfig::load(statsEnvironment(""));
    // The spaces of the application name are dropped, not escaped: "yorvi  explorer.mac" becomes
    // "yorviexplorer.mac". The order of the parameters is part of the check.
    EXPECT_EQ(HubrixApi::requestURL(statsClick()),
              "https://click.kaltopemra.example/m?sn=menu&t=ev&app=yorviexplorer.mac&ni=ABC&nt=1700000000123456"
              "&ln=ko_KR&e_cat=menulist&e_act=quit&va=0.0.1_url");
    auto odd = statsClick();
    // A percent sign is escaped itself, so text that looks escaped already is not taken as such:
    // "%41" becomes "%2541". The "&" at the end of the searched text makes sure that the whole
    // value was compared.
    odd.ln = "a%41@b";
    odd.ni = "x+y;z";
    const auto escaped = HubrixApi::requestURL(odd);
    EXPECT_NE(escaped.find("&ln=a%2541%40b&"), std::string::npos) << escaped;
    EXPECT_NE(escaped.find("&ni=x%2By%3Bz&"), std::string::npos) << escaped;

    // "stage" alone leaves the host as it is, "jp1-stage" adds only the region, and "jp1-alpha"
    // adds both parts in front of "click".
    YVDomainConfig::load(statsEnvironment("stage"));
    EXPECT_EQ(HubrixApi::statisticsRoot(), "https://click.kaltopemra.example/");
    YVDomainConfig::load(statsEnvironment("jp1-stage"));
    EXPECT_EQ(HubrixApi::statisticsRoot(), "https://jp1-click.kaltopemra.example/");
    YVDomainConfig::load(statsEnvironment("jp1-alpha"));
    EXPECT_EQ(HubrixApi::statisticsRoot(), "https://jp1-alpha-click.kaltopemra.example/");
    // The domain settings are shared by the process, so the default environment is loaded again
    // for the tests that follow.
    YVDomainConfig::load(statsEnvironment(""));

    EXPECT_TRUE(HubrixApi::userAgent().starts_with("zuqApps(macOS "));
    EXPECT_TRUE(HubrixApi::userAgent().ends_with(")"));
}

TEST(YVStatisticsTest, ClicksReachTheReceiverAndNothingElseIsSent)
{
    // The folder is declared before the service, so the service is gone before its folder is
    // removed.
    yvtest::TempDir data("yv-stats");
    yvtest::LocalDriveService service(yvtest::LocalDriveServiceOptions{data.path() / "service"});
    platform::HttpTransport::shared().setSettings(service.httpSettings());
    YVDomainConfig::load(statsEnvironment(""));
    YVLoginCookieManager::setCookies({{"PEMRA_SES", "a=b;c"}});

    auto& manager = YVHubrixManager::shared();
    // The first five events must send nothing: "none" itself, an action and a page that are not in
    // the table, a missing page and an empty action. The sixth is a listed pair and has to be the
    // only request.
    manager.addEventWithPage("menu", "none");
    manager.addEventWithPage("menu", "unlisted");
    manager.addEventWithPage("unlisted", "quit");
    manager.addEventWithPage(std::nullopt, "quit");
    manager.addEventWithPage("menu", std::string());
    manager.addEventWithPage("menu", "quit");
    ASSERT_TRUE(yvtest::waitFor([&] { return !service.control().requests().empty(); }));
    // The wait above ends with the first request. This pause gives any unwanted request time to
    // arrive, so that the count of one below means something.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto requests = service.control().requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& click = requests[0];
    EXPECT_EQ(click.method, "GET");
    EXPECT_EQ(click.host, "click.kaltopemra.example");
    EXPECT_EQ(click.rawPath, "/m");
    EXPECT_TRUE(click.query.starts_with("sn=menu&t=ev&app=")) << click.query;
    EXPECT_TRUE(click.query.ends_with("&e_cat=menulist&e_act=quit&va=0.0.1_url")) << click.query;
    // The language stands before the category, as in the address test; the values between depend
    // on the machine and the clock, so just the order is checked.
    EXPECT_LT(click.query.find("&ln="), click.query.find("&e_cat="));
    // The cookie value goes out unescaped, with its "=" and ";" as they were set.
    EXPECT_EQ(click.header("cookie"), "PEMRA_SES=a=b;c;");
    EXPECT_TRUE(click.header("User-Agent").value_or("").starts_with("zuqApps(macOS "));

    // There is no fixture here to clean up, so the test itself puts back the shared cookies and
    // transport settings.
    service.stop();
    YVLoginCookieManager::clearCookies();
    platform::HttpTransport::shared().setSettings({});
}

TEST(YVStatisticsTest, HooksReportByTheirTables)
{
    using A = YVClickAction;
    YVClickInput noSender;
    noSender.hasSender = false;
    // Sender hooks report nothing without a sender; the "always" hooks still do.
    EXPECT_FALSE(YVClick::reportFor(A::AppQuitApp, noSender));
    EXPECT_FALSE(YVClick::reportFor(A::LoginListOkBtnPressed, noSender));
    EXPECT_EQ(YVClick::reportFor(A::LoginListKickOutWithUserInfo, noSender), (YVClickReport{"managelogin", "logout"}));
    EXPECT_EQ(YVClick::reportFor(A::PreferenceKickOutWithUserInfo, noSender), (YVClickReport{"setinfo", "logout"}));
    // A default input counts as having a sender, which is why the same hook that was silent above
    // reports here.
    EXPECT_EQ(YVClick::reportFor(A::AppQuitApp, {}), (YVClickReport{"menu", "quit"}));

    // The same hook names two actions, depending on the state it is given: "sync" when paused and
    // "stopsync" when not.
    YVClickInput paused;
    paused.paused = true;
    EXPECT_EQ(YVClick::reportFor(A::AppPauseSync, paused), (YVClickReport{"menu", "sync"}));
    EXPECT_EQ(YVClick::reportFor(A::AppPauseSync, {}), (YVClickReport{"menu", "stopsync"}));

    // Tags 100 to 107 belong to options. 99 and 108 lie just outside and give no report at all,
    // which guards both ends of the table.
    const std::pair<std::int64_t, std::optional<YVClickReport>> tags[] = {
        {99, std::nullopt},
        {100, YVClickReport{"setinfo", "autostart"}},
        {104, YVClickReport{"file", "notilock"}},
        {107, YVClickReport{"file", "notidelete"}},
        {108, std::nullopt},
    };
    for (const auto& [tag, report] : tags) {
        YVClickInput input;
        input.tag = tag;
        EXPECT_EQ(YVClick::reportFor(A::PreferenceToggleOption, input), report) << tag;
    }
    EXPECT_EQ(YVClick::orderOf(A::PreferenceToggleOption), YVClick::Order::After);

    // Unlike the tags above, a code without an action (15, 0 or 99) still gives a report, with the
    // page "result" and an empty action. An empty action is not sent, as the click test shows. The
    // hook needs no sender either.
    const std::pair<std::int64_t, std::string> finder[] = {
        {15, ""}, {17, "send"}, {2, "fileinfo"}, {21, "actionhistory"}, {0, ""}, {99, ""}};
    for (const auto& [code, action] : finder) {
        YVClickInput input;
        input.finderCode = code;
        input.hasSender = false;
        EXPECT_EQ(YVClick::reportFor(A::FinderDoMenuAction, input), (YVClickReport{"result", action})) << code;
    }

    // The panel's answers are 0 for cancel and 1 for confirm. The hook runs after the action,
    // since the answer is not known before.
    YVClickInput cancel;
    cancel.panelResponse = 0;
    YVClickInput ok;
    ok.panelResponse = 1;
    EXPECT_EQ(YVClick::reportFor(A::SyncSettingPanelHandleAction, cancel), (YVClickReport{"sync", "selectcancel"}));
    EXPECT_EQ(YVClick::reportFor(A::SyncSettingPanelHandleAction, ok), (YVClickReport{"sync", "selectconfirm"}));
    EXPECT_EQ(YVClick::orderOf(A::SyncSettingPanelHandleAction), YVClick::Order::After);

    // Types 1 to 3 have names of their own; 0 and the out-of-range 4 both fall back to "setinfo".
    const std::pair<std::int64_t, const char*> types[] = {
        {0, "setinfo"}, {1, "syncset"}, {2, "setfilenoti"}, {3, "setmyinfo"}, {4, "setinfo"}};
    for (const auto& [type, action] : types) {
        YVClickInput input;
        input.selectedType = type;
        EXPECT_EQ(YVClick::reportFor(A::SetSelectDidSelectType, input), (YVClickReport{"LNB", action})) << type;
    }

    // The line is "new" with the name of the hooked method, then the page and the action. The
    // class part of the hook's name is left out: LoginListKickOutWithUserInfo gives
    // "newKickOutWithUserInfo".
    EXPECT_EQ(YVClick::logLine(A::AppPauseSync, {"menu", "sync"}), "newPauseSync menu sync");
    EXPECT_EQ(YVClick::logLine(A::AppQuitApp, {"menu", "quit"}), "newQuitApp menu quit");
    EXPECT_EQ(YVClick::logLine(A::LoginListKickOutWithUserInfo, {"managelogin", "logout"}),
              "newKickOutWithUserInfo managelogin logout");
    EXPECT_EQ(YVClick::logLine(A::AppLoginYorvi, {"menu", "login"}), "newLoginYorvi menu login");
    EXPECT_EQ(YVClick::logLine(A::AppLoginOutYorvi, {"menu", "logout"}), "newLoginOutYorvi menu logout");
    // Not every hook writes a line; this one gives an empty optional, although it is handed a full
    // report.
    EXPECT_FALSE(YVClick::logLine(A::AppShowSetting, {"menu", "setting"}));
}

TEST(YVStatisticsTest, TheCompanionBridgeHasNoLink)
{
    auto& zep = ZEPManager::shared();
    const auto uuid = YVDevice::getUUID();
    const auto text = zep.platformUUID();
    // The device id depends on the machine, so both outcomes are covered: 32 characters become the
    // dashed form, and any other length gives an empty text.
    if (uuid.size() == 32) {
        ASSERT_EQ(text.size(), 36u);
        // Groups of 8, 4, 4, 4 and 12 put the dashes at 8, 13, 18 and 23, and four dashes make 36
        // characters of 32. Taking them out again has to give the device id unchanged.
        for (const std::size_t dash : {8u, 13u, 18u, 23u})
            EXPECT_EQ(text[dash], '-');
        std::string digits = text;
        digits.erase(std::remove(digits.begin(), digits.end(), '-'), digits.end());
        EXPECT_EQ(digits, uuid);
    } else {
        EXPECT_EQ(text, "");
    }

    // One counter serves all the callbacks below, so a single call from any of them fails the
    // check.
    int calls = 0;
    zep.startZEPService();
    // Starting a second time has to be harmless: the service still counts as set up.
    zep.startZEPService();
    EXPECT_TRUE(zep.didSetup());
    zep.getCommandOnFinished([&](const nlohmann::json*, const nlohmann::json*) { ++calls; });
    zep.handleMqttMessageWithPayload(nlohmann::json::object(), [&](const nlohmann::json*) { ++calls; });
    zep.getTicketIdWithUserNo("1001", [&](const std::string&) { ++calls; });
    const nlohmann::json command = {{"cmd", "collect"}};
    zep.launchZEPWithCommand(&command);
    zep.callbackForReopenZEPWithPath("/tmp/x.app", "/tmp/y.app", [&](const std::string&) { ++calls; });
    EXPECT_EQ(calls, 0);

    // This is the one callback that does run, and it runs before the call returns, because the
    // reply is compared right after it. The address is put into the reply unchanged.
    std::string reply;
    zep.callbackForUploadingLogWithStorageUrl("https://s/x.zip", [&](const std::string& text) { reply = text; });
    EXPECT_EQ(reply, "Send log to Vantor successfully: https://s/x.zip");
}
