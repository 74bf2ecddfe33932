#pragma once

// The statistics hooks of the interface actions. The window and menu handlers call `before` ahead of
// their own work and `after` once it has returned; each hook reports in one of the two, as its table
// row says, and only when its condition holds (a sender for most, always for a few). The facts a hook
// needs come in YVClickInput.

#include <cstdint>
#include <optional>
#include <string>

// The hooked actions, by class.
enum class YVClickAction {
    LoginListOkBtnPressed,
    LoginListKickOutWithUserInfo,
    AppOpenYorviPath,
    AppOpenYorvilink,
    AppShowFailureItems,
    AppShowSetting,
    AppReSynchronize,
    AppShowHelpPage,
    AppLoginYorvi,
    AppLoginOutYorvi,
    AppShowNoticeList,
    AppPauseSync,
    AppQuitApp,
    FinderDoMenuAction,
    FailedItemsShowPolicy,
    FailedItemsClear,
    WelcomeSyncSettingBtnPressed,
    PreferenceToggleOption,
    PreferenceCancelButtonClick,
    PreferenceOkButttonClick,
    PreferenceGuideBtnPressed,
    PreferenceKickOutWithUserInfo,
    SyncSettingPathChooseBtnPressed,
    SyncSettingPanelHandleAction,
    SetSelectDidSelectType,
    DriveInfoCopyButtonClicked,
    DriveInfoSendLogButtonClicked,
};

// What the handler knows of the call.
struct YVClickInput
{
    // The action's first argument (its sender) is present.
    bool hasSender = true;
    // The sender's tag (preference switches).
    std::int64_t tag = 0;
    // The Finder menu action code.
    std::int64_t finderCode = 0;
    // The open panel's response (1: OK).
    std::int64_t panelResponse = 0;
    // The sidebar's selected type.
    std::int64_t selectedType = 0;
    // The sync engine is paused at the moment of the click.
    bool paused = false;
};

struct YVClickReport
{
    std::string page;
    std::string action;

    bool operator==(const YVClickReport&) const = default;
};

class YVClick
{
public:
    enum class Order { Before, After };

    // Reports the action's click when its hook runs before the handler's own work.
    static void before(YVClickAction action, const YVClickInput& input);
    // Reports it when its hook runs after.
    static void after(YVClickAction action, const YVClickInput& input);

    // The page and action the hook reports for the input; nothing when it reports nothing.
    static std::optional<YVClickReport> reportFor(YVClickAction action, const YVClickInput& input);
    static Order orderOf(YVClickAction action);
    // The log line of the hooks that log ("newQuitApp menu quit"); nothing for the others.
    static std::optional<std::string> logLine(YVClickAction action, const YVClickReport& report);

    // The Finder action code's statistics action; empty for codes that are not reported.
    static std::string finderAction(std::int64_t code);
    // The preference switch of a tag; nothing for other tags.
    static std::optional<YVClickReport> optionReport(std::int64_t tag);
    static std::string selectedTypeAction(std::int64_t type);

private:
    static void run(YVClickAction action, const YVClickInput& input, Order order);
};
