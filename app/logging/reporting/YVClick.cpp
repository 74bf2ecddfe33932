/*
 * Maps an interface action to the page and action names of its statistics event and hands them to
 * the shared YVHubrixManager. A constant table holds one row per action with its names, its
 * condition, its side of the handler's work and its log name. Both before and after go through
 * run, which drops the call that does not match the row's side, asks reportFor for the names, adds
 * the event and then writes the log line if the row has one. Nothing is stored here between calls.
 */
#include "app/logging/reporting/YVClick.h"

#include "app/logging/YVLog.h"
#include "app/logging/reporting/YVHubrixManager.h"

#include <iterator>

namespace {

// When a hook reports: only with a sender, or on every call.
enum class Condition { Sender, Always };

struct ClickHook
{
    YVClickAction action;
    // Null only for the preference switches, whose page comes from the tag.
    const char* page;
    const char* event; // nullptr: computed from the input
    Condition condition;
    YVClick::Order order;
    const char* logName; // nullptr: no log line
};

constexpr auto S = Condition::Sender;
constexpr auto A = Condition::Always;
constexpr auto B = YVClick::Order::Before;
constexpr auto F = YVClick::Order::After;

// A fixed page and event should be spelled exactly as in the HubrixEvent table, odd spellings such
// as "helpcennter" included: fromNames would turn any other spelling into a "none" event.
constexpr ClickHook kHooks[] = {
    {YVClickAction::LoginListOkBtnPressed, "managelogin", "confirm", S, B, nullptr},
    {YVClickAction::LoginListKickOutWithUserInfo, "managelogin", "logout", A, B, "newKickOutWithUserInfo"},
    {YVClickAction::AppOpenYorviPath, "menu", "synfolder", S, B, nullptr},
    {YVClickAction::AppOpenYorvilink, "menu", "drive", S, B, nullptr},
    {YVClickAction::AppShowFailureItems, "menu", "viewfailtem", S, B, nullptr},
    {YVClickAction::AppShowSetting, "menu", "setting", S, B, nullptr},
    {YVClickAction::AppReSynchronize, "menu", "resync", S, B, nullptr},
    {YVClickAction::AppShowHelpPage, "menu", "helpcennter", S, B, nullptr},
    {YVClickAction::AppLoginYorvi, "menu", "login", S, B, "newLoginYorvi"},
    {YVClickAction::AppLoginOutYorvi, "menu", "logout", S, B, "newLoginOutYorvi"},
    {YVClickAction::AppShowNoticeList, "menu", "noti", S, B, nullptr},
    {YVClickAction::AppPauseSync, "menu", nullptr, S, B, "newPauseSync"},
    {YVClickAction::AppQuitApp, "menu", "quit", S, B, "newQuitApp"},
    {YVClickAction::FinderDoMenuAction, "result", nullptr, A, B, nullptr},
    {YVClickAction::FailedItemsShowPolicy, "failpopup", "helpcenter", S, B, nullptr},
    {YVClickAction::FailedItemsClear, "failpopup", "deleteitem", S, B, nullptr},
    {YVClickAction::WelcomeSyncSettingBtnPressed, "syncpopup", "opensync", S, B, nullptr},
    {YVClickAction::PreferenceToggleOption, nullptr, nullptr, S, F, nullptr},
    {YVClickAction::PreferenceCancelButtonClick, "sync", "selectcancel", S, B, nullptr},
    {YVClickAction::PreferenceOkButttonClick, "sync", "savesync", S, B, nullptr},
    {YVClickAction::PreferenceGuideBtnPressed, "sync", "helpcenter", S, B, nullptr},
    {YVClickAction::PreferenceKickOutWithUserInfo, "setinfo", "logout", A, B, "newKickOutWithUserInfo"},
    {YVClickAction::SyncSettingPathChooseBtnPressed, "sync", "selectfolder", S, B, nullptr},
    {YVClickAction::SyncSettingPanelHandleAction, "sync", nullptr, A, F, nullptr},
    {YVClickAction::SetSelectDidSelectType, "LNB", nullptr, A, B, nullptr},
    {YVClickAction::DriveInfoCopyButtonClicked, "infotab", "copyinfo", S, B, nullptr},
    {YVClickAction::DriveInfoSendLogButtonClicked, "infotab", "sendlog", S, B, nullptr},
};

// The table is indexed by the action: every row must sit at its action's place.
constexpr bool rowsInActionOrder()
{
    // Checked while compiling, so a row out of place stops the build instead of reporting another
    // action's names.
    for (std::size_t i = 0; i < std::size(kHooks); ++i)
        if (static_cast<std::size_t>(kHooks[i].action) != i)
            return false;
    // Catches rows missing at the end, which the loop cannot see. The enumerator named here must
    // be the last one, so an action appended to the enum has to replace it.
    return std::size(kHooks) == static_cast<std::size_t>(YVClickAction::DriveInfoSendLogButtonClicked) + 1;
}
static_assert(rowsInActionOrder());

const ClickHook& hookOf(YVClickAction action)
{
    // There is no range check: the action must be one of the enumerators, each of which has its
    // row.
    return kHooks[static_cast<std::size_t>(action)];
}

// The action a hook without a fixed one reports.
std::string computedEvent(YVClickAction action, const YVClickInput& input)
{
    // Reached only for rows without a fixed event. A new row of that kind needs its own case here,
    // or its action stays empty.
    switch (action) {
    case YVClickAction::AppPauseSync:
        // The state is the one at the click, so a paused engine means the user asks to resume.
        return input.paused ? "sync" : "stopsync";
    case YVClickAction::FinderDoMenuAction:
        return YVClick::finderAction(input.finderCode);
    case YVClickAction::SyncSettingPanelHandleAction:
        // Any response other than 1 counts as a cancel.
        return input.panelResponse == 1 ? "selectconfirm" : "selectcancel";
    case YVClickAction::SetSelectDidSelectType:
        return YVClick::selectedTypeAction(input.selectedType);
    default:
        return {};
    }
}

} // namespace

// The names belong to the page "result". For another code, such as 5, reportFor still returns a
// report, with an empty action; HubrixEvent::fromNames matches no name to it and gives the page's
// "none".
std::string YVClick::finderAction(std::int64_t code)
{
    switch (code) {
    case 2:
        return "fileinfo";
    case 3:
        return "filelock";
    case 4:
        return "sendmail";
    case 13:
        return "recover";
    case 14:
        return "viewer";
    case 16:
        return "manage";
    case 17:
        return "send";
    case 18:
        return "history";
    case 20:
        return "resync";
    case 21:
        return "actionhistory";
    default:
        return {};
    }
}

// The tag chooses the page as well as the action: 103 and 105 both give "notiupdate", the first on
// "setinfo" and the second on "file". An unknown tag yields no report, so run stops before the
// event and the log.
std::optional<YVClickReport> YVClick::optionReport(std::int64_t tag)
{
    switch (tag) {
    case 100:
        return YVClickReport{"setinfo", "autostart"};
    case 101:
        return YVClickReport{"setinfo", "login"};
    case 102:
        return YVClickReport{"setinfo", "autologout"};
    case 103:
        return YVClickReport{"setinfo", "notiupdate"};
    case 104:
        return YVClickReport{"file", "notilock"};
    case 105:
        return YVClickReport{"file", "notiupdate"};
    case 106:
        return YVClickReport{"setinfo", "changeonline"};
    case 107:
        return YVClickReport{"file", "notidelete"};
    default:
        return std::nullopt;
    }
}

std::string YVClick::selectedTypeAction(std::int64_t type)
{
    switch (type) {
    case 1:
        return "syncset";
    case 2:
        return "setfilenoti";
    case 3:
        return "setmyinfo";
    // Unlike the other lookups by number, this one has a real action as its fallback: type 0, the
    // default of YVClickInput, reports "setinfo".
    default:
        return "setinfo";
    }
}

std::optional<YVClickReport> YVClick::reportFor(YVClickAction action, const YVClickInput& input)
{
    const auto& hook = hookOf(action);
    // Rows with the condition Always skip this test and report even without a sender.
    if (hook.condition == Condition::Sender && !input.hasSender)
        return std::nullopt;
    // Has to come before the general return: this row's page is null, and a string must not be
    // built from a null pointer.
    if (action == YVClickAction::PreferenceToggleOption)
        return optionReport(input.tag);
    // A fixed event wins over the input; computedEvent is asked only when the row has none.
    return YVClickReport{hook.page, hook.event ? std::string(hook.event) : computedEvent(action, input)};
}

YVClick::Order YVClick::orderOf(YVClickAction action)
{
    return hookOf(action).order;
}

// Takes the names from the report and not from the row, so a computed action shows up too: a pause
// click gives "newPauseSync menu stopsync".
std::optional<std::string> YVClick::logLine(YVClickAction action, const YVClickReport& report)
{
    const auto& hook = hookOf(action);
    if (!hook.logName)
        return std::nullopt;
    std::string line = hook.logName;
    line.append(" ");
    line.append(report.page);
    line.append(" ");
    line.append(report.action);
    return line;
}

void YVClick::before(YVClickAction action, const YVClickInput& input)
{
    run(action, input, Order::Before);
}

void YVClick::after(YVClickAction action, const YVClickInput& input)
{
    run(action, input, Order::After);
}

void YVClick::run(YVClickAction action, const YVClickInput& input, Order order)
{
    // A handler may call both before and after for the same action; exactly one of the two passes
    // this test, so the click is not counted twice.
    if (orderOf(action) != order)
        return;
    const auto report = reportFor(action, input);
    if (!report)
        return;
    YVHubrixManager::shared().addEventWithPage(report->page, report->action);
    // The line is passed as an argument and not as the format text, so its content is not read as
    // a format.
    if (const auto line = logLine(action, *report))
        YVLogInfo(YVLogCategoryHubrix, "{}", *line);
}
