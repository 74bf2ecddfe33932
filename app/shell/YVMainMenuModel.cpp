/*
 * Keeps the status menu as plain data: items by tag, the icon's name, the tooltip and the status
 * row. Session, guard and sync events rewrite that data through the refresh methods, which then
 * call notify() so that a listener can redraw from layout() and item(). Several refreshes call one
 * another, and the later one overwrites what the earlier one set, so their order decides what the
 * user sees. What the model needs to know or have done outside itself goes through facts_.
 */
#include "app/shell/YVMainMenuModel.h"

#include "app/logging/YVLog.h"
#include "app/shell/YVCapacityFormatter.h"
#include "app/shell/YVMenuText.h"
#include "app/ui/model/YVUIText.h"

#include <algorithm>
#include <cctype>

namespace {

// The title keys the launch's title step sets.
const std::map<int, const char*>& itemTitleKeys()
{
    static const std::map<int, const char*> keys{
        {YVMainMenuModel::kOpenFolder, "QOB StatusItem Open Yorvi in Finder"},
        {YVMainMenuModel::kDriveWeb, "tray_driveweb"},
        {YVMainMenuModel::kFailedItems, "tray_syncinfo_syncerror"},
        {YVMainMenuModel::kPauseSync, "pause sync"},
        {YVMainMenuModel::kResynchronize, "finder_menu_resynchronize"},
        {YVMainMenuModel::kNotices, "Notice_key"},
        {YVMainMenuModel::kLogin, "QOB StatusItem Login"},
        {YVMainMenuModel::kLogout, "QOB StatusItem Logout"},
        {YVMainMenuModel::kHelp, "hybrid_helpcenter"},
        {YVMainMenuModel::kPreferences, "Preference"},
        {YVMainMenuModel::kQuit, "tray_exit_kp"},
    };
    return keys;
}

// A logout puts this title on the login item in place of the text from the table above.
constexpr const char* kLogInTitle = "Log In...";

// The items of the environment switch, none of them chosen yet.
std::vector<YVMainMenuModel::EnvItem> envItemsOfTheSwitch()
{
    // The titles are also search words: reloadDevelopEnvSelections() looks for them inside the
    // configured environment's name, so renaming one changes which item gets checked.
    return {{YVMainMenuModel::kEnvAlpha, "alpha", false},
            {YVMainMenuModel::kEnvStage, "stage", false},
            {YVMainMenuModel::kEnvReal, "real", false}};
}

std::string lowered(std::string text)
{
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

YVMainMenuModel::YVMainMenuModel(YVMainMenuFacts facts, std::unique_ptr<YVIconTimer> iconTimer, bool hasEnvMenu)
    : facts_(std::move(facts)), iconTimer_(std::move(iconTimer)), hasEnvMenu_(hasEnvMenu)
{
    // The layout's own titles until the title step runs.
    for (const auto& [tag, key] : itemTitleKeys())
        items_[tag].title = YVMenuText::text(key);
    // These must exist from the start: layout() reads kGuardTurnOn with at(), which throws for a
    // missing tag.
    for (int tag : {kGuardState, kGuardRemedy, kGuardTurnOn})
        items_[tag] = Item{true, false, {}};
    if (hasEnvMenu_)
        envItems_ = envItemsOfTheSwitch();
}

YVMainMenuModel::~YVMainMenuModel() = default;

// Gives the order of the menu from top to bottom. Hidden items are listed too, apart from
// kGuardTurnOn, so a reader must also check item().hidden. With the status row in the menu and a
// guard warning that cannot be turned on from here, the result is the row, a separator, the two
// guard lines, a separator and the 16 fixed entries, 21 in all.
std::vector<int> YVMainMenuModel::layout() const
{
    std::vector<int> order;
    if (rowInMenu_)
        order = {kStatusRow, kSeparator};
    if (guardWarning_) {
        order.insert(order.end(), {kGuardState, kGuardRemedy});
        if (!items_.at(kGuardTurnOn).hidden)
            order.push_back(kGuardTurnOn);
        order.push_back(kSeparator);
    }
    order.insert(order.end(),
                 {kOpenFolder, kDriveWeb, kFailedItems, kSeparator, kPauseSync, kResynchronize, kSeparator, kNotices,
                  kSeparator, kLogin, kLogout, kSeparator, kHelp, kPreferences, kSeparator, kQuit});
    return order;
}

const YVMainMenuModel::Item& YVMainMenuModel::item(int tag) const
{
    static const Item none{true, false, {}};
    const auto found = items_.find(tag);
    // The status row's entry stays in items_ after the row has left the menu, so rowInMenu_
    // decides here. An unknown tag reads as hidden and disabled.
    if (found == items_.end() || (tag == kStatusRow && !rowInMenu_))
        return none;
    return found->second;
}

YVMainMenuModel::Item& YVMainMenuModel::edit(int tag)
{
    // Unlike item(), this creates a default entry for a tag not seen before.
    return items_[tag];
}

bool YVMainMenuModel::isIconAnimating() const
{
    // Without a timer the answer is false, so the icon is never animated and cancelling does
    // nothing.
    return iconTimer_ && iconTimer_->isValid();
}

void YVMainMenuModel::notify()
{
    if (changed_)
        changed_();
}

void YVMainMenuModel::setLoggedInTooltip()
{
    tooltip_ = YVMenuText::format("%@'s Yorvi", sUserName_);
}

// ---- Building and titles

void YVMainMenuModel::initMainMenuStatus()
{
    show(kFailedItems, false);
    edit(kNotices).title = YVMenuText::text("Notice_key");
    refreshMainMenuAfrerLogout();
}

void YVMainMenuModel::configMenuLanguage()
{
    for (const auto& [tag, key] : itemTitleKeys())
        edit(tag).title = YVMenuText::text(key);
    notify();
}

void YVMainMenuModel::showSyncStatusMenuItem(bool show)
{
    // The entry is made anew only when the row enters the menu. Showing a row that is already
    // there keeps its entry, including a hidden flag set by updateForceUpdateState().
    if (show && !rowInMenu_) {
        rowInMenu_ = true;
        items_[kStatusRow] = Item{};
    } else if (!show) {
        rowInMenu_ = false;
    }
    notify();
}

// ---- Session states

void YVMainMenuModel::refreshMainMenuAfrerLogout()
{
    // The timer stops before the icon is set, since a later tick would replace "logout" with an
    // animation image.
    cancelIconSyncTimer();
    show(kPauseSync, false);
    show(kFailedItems, false);
    enable(kLogin, true);
    show(kLogin, true);
    edit(kLogin).title = kLogInTitle;
    enable(kLogout, false);
    show(kLogout, false);
    for (int tag : {kOpenFolder, kDriveWeb, kResynchronize, kNotices})
        show(tag, false);
    icon_ = "logout";
    tooltip_ = YVMenuText::text("logout tooltip");
    row_.setImage("ic_cloud", YVMenuText::text("choose folders"), YVMenuText::text("tray_syncinfo_sync"));
    // Takes the row out of the menu and also sends the notification for all the changes above.
    showSyncStatusMenuItem(false);
}

// Sends no notification: the callers add their own differences and then notify once.
void YVMainMenuModel::showSignedInItems()
{
    // Here a recorded path is enough; whether the folder is on disk is checked in
    // refreshMainMenuWithSyncConfigEmpted().
    enable(kOpenFolder, !facts_.syncRootPath().empty());
    show(kOpenFolder, true);
    enable(kDriveWeb, true);
    show(kDriveWeb, true);
    show(kFailedItems, false);
    enable(kLogin, false);
    show(kLogin, false);
    enable(kLogout, true);
    show(kLogout, true);
    icon_ = "status_login";
    setLoggedInTooltip();
}

void YVMainMenuModel::refreshMainMenuAfterLogin()
{
    showSignedInItems();
    show(kNotices, true);
    enable(kPauseSync, true);
    notify();
}

void YVMainMenuModel::refreshMainMenuAfterKeepLogin()
{
    enable(kDriveWeb, false);
    for (int tag : {kPauseSync, kFailedItems, kNotices})
        show(tag, false);
    icon_ = "sync_networkError";
    row_.setImage("ic_networkError", YVMenuText::text("tray_syncinfo_network"),
                  YVMenuText::text("tray_syncinfo_notstable"));
    notify();
}

void YVMainMenuModel::refreshMainMenuShareMigrate(bool finished)
{
    // The end of a migration gives back only Preferences and Open Folder. The other items stay as
    // the start of the migration left them until another refresh changes them.
    if (finished) {
        enable(kPreferences, true);
        enable(kOpenFolder, true);
        row_.setIsMigrating(false);
    } else {
        show(kPauseSync, false);
        show(kLogin, false);
        for (int tag : {kOpenFolder, kDriveWeb, kPreferences, kNotices, kLogout})
            show(tag, true);
        enable(kOpenFolder, false);
        enable(kDriveWeb, true);
        enable(kPreferences, false);
        enable(kNotices, true);
        enable(kLogout, true);
        row_.setIsMigrating(true);
    }
    notify();
}

// ---- Sync root and failures

void YVMainMenuModel::refreshMainMenuWithSyncConfigEmpted(bool emptied)
{
    // With another login status nothing changes and nothing is notified, so the sync states can
    // call this without checking first.
    if (facts_.loginStatus() != 2)
        return;
    const bool rootExists = facts_.syncRootExistsOnDisk();
    enable(kOpenFolder, rootExists);
    // Open Folder follows the disk alone, while the rest also needs a filled sync list. A root
    // that exists with an empty list therefore leaves Open Folder enabled next to the "no sync
    // folder" icon.
    if (!rootExists || emptied) {
        show(kPauseSync, false);
        show(kResynchronize, false);
        icon_ = "no sync folder";
        row_.setImage("ic_cloud", YVMenuText::text("tray_syncinfo_nofolder"), sUserName_);
    } else {
        show(kPauseSync, true);
    }
    notify();
}

void YVMainMenuModel::refreshMainMenuAfterRootFolderChanged()
{
    refreshMainMenuWithSyncConfigEmpted(facts_.isSyncSettingListEmpty());
}

void YVMainMenuModel::refreshMainMenuAfterFailureListsChanged()
{
    if (facts_.isExistSyncFailedItem()) {
        show(kFailedItems, true);
        enable(kFailedItems, true);
        icon_ = "sync failure";
        row_.setImage("ic_error", YVMenuText::text("IDS_SYNC_INIT_PROGRESS_FAIL"), sUserName_);
    } else {
        show(kFailedItems, false);
        enable(kFailedItems, false);
        // Only a failure icon gives way: an animation or another state keeps its image.
        if (icon_ == "sync failure") {
            icon_ = "sync complete";
            row_.setImage("ic_complete", YVMenuText::text("sync finish"), sUserName_);
        }
    }
    notify();
}

void YVMainMenuModel::refreshMainMenuWithPauseStatue(bool paused)
{
    // The item's title names the action on offer, the row names the state. Resuming changes the
    // title only; the row waits for the next sync state or progress.
    if (paused) {
        edit(kPauseSync).title = YVMenuText::text("start sync");
        row_.setImage("ic_pause", YVMenuText::text("sync pause"), sUserName_);
    } else {
        edit(kPauseSync).title = YVMenuText::text("pause sync");
    }
    notify();
}

void YVMainMenuModel::refreshMainMenuAfterNoPermission()
{
    showSignedInItems();
    // Must follow showSignedInItems(): Pause stays visible but cannot be used while the permission
    // is missing.
    enable(kPauseSync, false);
    show(kPauseSync, true);
    row_.setImage("ic_networkError", YVMenuText::text("System_setting_status"), sUserName_);
    notify();
}

void YVMainMenuModel::refreshMainMenuWithGuardState(YVESConnector::GuardState state)
{
    // Every state but guarded raises the warning, which makes layout() insert the guard block. The
    // state and remedy lines are disabled because they only inform.
    guardWarning_ = state != YVESConnector::GuardState::guarded;
    items_[kGuardState] = Item{!guardWarning_, false, YVUIText::guardStateText(state)};
    items_[kGuardRemedy] = Item{!guardWarning_, false, YVUIText::guardRemedyText(state)};
    // Only a guard that is there can be turned on from here; the others need the command.
    items_[kGuardTurnOn] =
        Item{state != YVESConnector::GuardState::notRunning, true, YVMenuText::text("guard_turn_on")};
    notify();
}

void YVMainMenuModel::updateForceUpdateState()
{
    // Sync, animation and the message connection are stopped before the menu is rewritten, so that
    // no tick replaces the pause icon set below.
    facts_.pauseSyncTask(true);
    cancelIconSyncTimer();
    facts_.closeMqtt();
    // A row already in the menu stays hidden; only a menu without one gets the forced-update line.
    const bool hadRow = rowInMenu_;
    // The earlier value is needed because showSyncStatusMenuItem(true) below sets rowInMenu_.
    if (hadRow)
        show(kStatusRow, false);
    for (int tag : {kOpenFolder, kDriveWeb, kFailedItems, kLogin})
        show(tag, false);
    // Logout is kept usable, and Preferences and Quit are not touched.
    show(kLogout, true);
    enable(kLogout, true);
    for (int tag : {kPauseSync, kResynchronize, kNotices, kHelp})
        show(tag, false);
    icon_ = "sync pause";
    row_.setImage("ic_pause", YVMenuText::text("sync_force_update"), sUserName_);
    // The row gets its text first, so the notification sent by this call already carries the
    // forced-update line.
    if (!hadRow)
        showSyncStatusMenuItem(true);
    notify();
}

void YVMainMenuModel::setLoginMenuItemEnable(bool enabled)
{
    enable(kLogin, enabled);
    notify();
}

void YVMainMenuModel::setItemEnabled(int tag, bool enabled)
{
    enable(tag, enabled);
    notify();
}

void YVMainMenuModel::setItemHidden(int tag, bool hidden)
{
    show(tag, !hidden);
    notify();
}

void YVMainMenuModel::setStatusRow(const std::string& image, const std::string& titleKey)
{
    // The title is a string-table key, but the second line is the user name as it stands.
    // setStatusRowDetails() looks up both lines.
    row_.setImage(image, YVMenuText::text(titleKey), sUserName_);
    notify();
}

void YVMainMenuModel::setStatusRowDetails(const std::string& image, const std::string& titleKey,
                                          const std::string& detailsKey)
{
    row_.setImage(image, YVMenuText::text(titleKey), YVMenuText::text(detailsKey));
    notify();
}

void YVMainMenuModel::setTooltip(const std::string& tooltip)
{
    tooltip_ = tooltip;
    notify();
}

void YVMainMenuModel::setIcon(const std::string& icon)
{
    icon_ = icon;
    notify();
}

// ---- Sync state and progress

void YVMainMenuModel::refreshMainMeunWithSyncStatus(std::int64_t state)
{
    // Every state brings the row back, even one the switch does not know. Resynchronize is hidden
    // up front, so that only state 5 can show it.
    showSyncStatusMenuItem(true);
    show(kResynchronize, false);
    switch (state) {
    case 0: {
        // The calls below run from weakest to strongest: the syncing text gives way to a failure
        // when failed items exist, and both give way to the missing-folder text when there is no
        // usable root or sync list.
        row_.setSyncingImageWithTitle(YVMenuText::text("tray_syncinfo_sync"), sUserName_);
        const bool hasRoot = !facts_.syncRootPath().empty();
        show(kPauseSync, hasRoot);
        if (hasRoot)
            edit(kPauseSync).title = YVMenuText::text("pause sync");
        refreshMainMenuWithPauseStatue(false);
        refreshMainMenuAfterFailureListsChanged();
        refreshMainMenuWithSyncConfigEmpted(facts_.isSyncSettingListEmpty());
        cancelIconSyncTimer();
        break;
    }
    case 1:
    case 2:
    case 3:
        enable(kPauseSync, true);
        // A paused engine keeps its row and icon; only the Pause item is enabled, and the
        // notification after the switch still goes out.
        if (facts_.isSyncEnginePaused())
            break;
        // States 1 to 3 can follow one another, and a running timer is left alone so that the
        // animation does not start over.
        if (!isIconAnimating())
            startIconAnimation();
        row_.startSyncingAnimation();
        break;
    case 4:
        cancelIconSyncTimer();
        icon_ = "sync failure";
        row_.setImage("ic_error", YVMenuText::text("IDS_SYNC_INIT_PROGRESS_FAIL"), sUserName_);
        break;
    case 5:
        cancelIconSyncTimer();
        icon_ = "sync complete";
        row_.setImage("ic_complete", YVMenuText::text("sync finish"), sUserName_);
        // Must come before refreshMainMenuWithSyncConfigEmpted(), which hides the item again when
        // the root is missing or the sync list is empty.
        show(kResynchronize, true);
        enable(kPauseSync, true);
        refreshMainMenuAfterFailureListsChanged();
        refreshMainMenuWithSyncConfigEmpted(facts_.isSyncSettingListEmpty());
        break;
    case 6:
        showSyncStatusMenuItem(true);
        row_.setImage("ic_cloud", YVMenuText::text("tray_syncinfo_nofolder"), sUserName_);
        cancelIconSyncTimer();
        // Remains only when the login status is not 2; otherwise the call with true below changes
        // the icon to "no sync folder".
        icon_ = "status_login";
        show(kFailedItems, false);
        enable(kFailedItems, false);
        refreshMainMenuWithSyncConfigEmpted(true);
        // Has to come last, because the refresh above enables Open Folder for any root on disk.
        // Here the sync list must be filled too, so an existing root with an empty list ends up
        // disabled.
        enable(kOpenFolder, !facts_.syncRootPath().empty() && !facts_.isSyncSettingListEmpty());
        break;
    default:
        break;
    }
    notify();
}

void YVMainMenuModel::refreshMainMenuWithSyncProgressInfo(std::int64_t total, std::int64_t finish)
{
    // Progress that arrives during a pause must not write over the paused row.
    if (facts_.isSyncEnginePaused() || facts_.loginStatus() != 2)
        return;
    // Without this test, a total of 0 with 0 finished would pass the next one and show a completed
    // sync.
    if (total < 1)
        return;
    // Only the row changes here; the icon turns to "sync complete" with state 5.
    if (finish >= total) {
        row_.setImage("ic_complete", YVMenuText::text("sync finish"), sUserName_);
        notify();
        return;
    }
    const auto file = facts_.currentSyncFile();
    if (!file)
        return;
    // With 3 of 10 done, "(3/10)" follows the syncing text directly, without a space.
    const std::string title =
        YVMenuText::text("tray_syncinfo_sync") + "(" + std::to_string(finish) + "/" + std::to_string(total) + ")";
    row_.setSyncingImageWithTitle(title,
                                  file->name + "(" + YVCapacityFormatter().stringForObjectValue(file->size) + ")");
    notify();
}

// ---- Icon animation

void YVMainMenuModel::startIconAnimation()
{
    if (!iconTimer_)
        return;
    // The callback holds this, so the timer must not fire once the model is gone; the model owns
    // it for that reason.
    iconTimer_->start(kIconInterval, [this] { tickIcon(); });
    // Fired at once: the first image shows without waiting an interval.
    tickIcon();
}

void YVMainMenuModel::tickIcon()
{
    // Any other icon leads to "sync processing_2" first, so starting from "sync complete" the
    // images run 2, 1, 2, 1.
    icon_ = icon_ == "sync processing_2" ? "sync processing_1" : "sync processing_2";
    notify();
}

void YVMainMenuModel::cancelIconSyncTimer()
{
    // The last animation image stays in icon_, so a caller that wants another image has to set it.
    if (isIconAnimating())
        iconTimer_->stop();
}

// ---- Notices

void YVMainMenuModel::setNoticeBadge(bool unread)
{
    noticeBadge_ = unread;
    edit(kNotices).title = YVMenuText::text("Notice_key");
    notify();
}

// ---- Environment switch

void YVMainMenuModel::clickEnv(int tag)
{
    std::string environment;
    // The real environment has no prefix, whereas kEnvAlpha gives "jp1-alpha" and kEnvStage gives
    // "jp1-stage".
    if (tag == kEnvReal)
        environment = "real";
    else
        environment = std::string("jp1-") + (tag == kEnvAlpha ? "alpha" : tag == kEnvStage ? "stage" : "real");
    YVLogInfo(YVLogCategoryUserAction, "switch environment to {}", environment);
    facts_.changeConfigEnv(environment);
    // Reads the configuration back, so the change must come first; the relaunch comes last.
    reloadDevelopEnvSelections();
    facts_.relaunchApplication();
}

void YVMainMenuModel::reloadDevelopEnvSelections()
{
    if (!hasEnvMenu_)
        return;
    const std::string configured = lowered(facts_.localConfigEnv());
    for (auto& envItem : envItems_) {
        const std::string title = lowered(envItem.title);
        // The title only has to occur in the name, in any letter case: "JP1-Stage" checks "stage".
        // An empty configuration checks "real", and a name containing no title leaves all three
        // unchecked.
        envItem.checked = configured.empty() ? title == "real" : configured.find(title) != std::string::npos;
    }
    notify();
}

void YVMainMenuModel::showEnvMenu()
{
    // The items are built only once; a later call just renews the check marks.
    if (!hasEnvMenu_) {
        hasEnvMenu_ = true;
        envItems_ = envItemsOfTheSwitch();
    }
    showMenuRequested_ = true;
    // Marks the configured environment, and the view redraws.
    reloadDevelopEnvSelections();
}

void YVMainMenuModel::menuWillShow()
{
    // Goes to the row alone without notify(), since the items, the icon and the tooltip do not
    // change here.
    row_.viewWillShow(YVMenuText::text("tray_syncinfo_sync"));
}
