/*
 * Holds the wording of the windows in one table and turns keys into finished text. A lookup asks
 * this table first and platform::LocalizedStrings only for keys the table lacks. format fetches
 * its pattern through text and fills the "%@" places in order; plural picks the key by count and
 * then formats it. The guard functions map a state to a pair of keys and look those up in the same
 * way. The table is built once and not changed here, so the functions can be called in any order.
 */
#include "app/ui/model/YVUIText.h"

#include <string_view>

namespace {

// The marker is plain ASCII, so a byte search for it cannot match inside a multi-byte UTF-8
// character of a pattern.
constexpr std::string_view kPlaceholder = "%@";

// The table sits inside a function so that it is built at the first call, even when that call
// comes from the static initialisation of another source file. C++ builds it once when several
// threads arrive together.
const platform::LocalizedStrings::Table& uiTexts()
{
    // The "%@" places are filled by position, so a rewording must keep their order:
    // hybrid_syncpath_change names the old folder first, then the new one. A key ending in "#one"
    // is the wording for a count of one and goes with the same key without that ending. The
    // guard_state entries have no closing full stop because guardWarning adds it. A hex escape
    // runs on through every hex digit behind it, so text that starts with a digit or a letter from
    // a to f needs a literal of its own after \x9D.
    static const platform::LocalizedStrings::Table texts{
        {"OK", "OK"},
        {"guard_state_not_installed", "Online-only files are not protected: the file guard is not installed"},
        {"guard_state_not_running", "Online-only files are not protected: the file guard is not running"},
        {"guard_state_refused", "Online-only files are not protected: the file guard does not accept this program"},
        {"guard_remedy_not_installed", "Install it with: sudo apt install yorvi-sync"},
        {"guard_remedy_not_running", "Turn it on with: sudo systemctl enable --now yorvi-sync-guard.service"},
        {"guard_remedy_refused", "Start the installed yorvi-sync as yourself, not as root or from another folder"},
        {"ok btn title", "OK"},
        {"cancel btn title", "Cancel"},
        {"SYNC_alert_cancel", "Cancel"},
        {"yes title btn", "Yes"},
        {"no title btn", "No"},
        {"your choose folder can't sync", "The folder you chose cannot be synced."},
        {"sync fail unknown", "An unexpected error occurred."},
        {"hybrid_foldersetting_location", "Choose where the sync folder goes."},
        {"Setting_Close_Alert", "Folders you unselected are removed from this computer. Go on?"},
        {"Setting_Close_NotSaving", "Close without saving your changes?"},
        {"Hybrid_setting_multilogout", "Other devices signed in with your account will be signed out."},
        {"no shared folder title", "The shared folder is gone"},
        {"no shared folder content", "The shared folder's root no longer exists."},
        {"wether or not sync set", "Do you want to choose what to sync now?"},
        {"load_system_extension_title", "Allow the file guard"},
        {"load_system_extension_button_ok", "Later"},
        {"load_system_extension_button_open", "Open settings"},
        {"load_system_extension_message", "%@ needs its file guard to keep online-only files safe."},
        {"full disk alert title", "Full disk access"},
        {"full disk alert button confirm", "Open settings"},
        {"full disk alert message", "%@ needs access to your files. Allow %@ in the settings."},
        {"Setting_Alert_01", "Set up the file guard before choosing online-only files."},
        {"IDS_SYNCING_GUIDE", "Set up"},
        {"Hybrid_Offline_OnlineCopy_Popup",
         "The file you copied out of the sync folder is online-only: only its placeholder was copied."},
        {"conflict view describe text",
         "This file was changed both on this computer and on the drive. Keep the newer copy, or skip the file and "
         "leave both copies as they are? When the drive's copy is the newer one, the copy on this computer goes to "
         "the Trash."},
        {"conflict view describe text-database is not exist",
         "A file of this name is both on this computer and on the drive, with different content. Keep the newer "
         "copy, or skip the file and leave both copies as they are? When the drive's copy is the newer one, the copy "
         "on this computer goes to the Trash."},
        {"jump the action", "Skip"},
        {"cover all recently files", "Keep the Newer Copy"},
        {"all action use this config", "Do this for every conflict"},
        {"pemra drive file of server", "On the drive"},
        {"my local pc file", "On this computer"},
        {"conflict file name", "File"},
        {"file size of conflict file", "Size"},
        {"noti_lock", "File locked"},
        {"noti_lock_s", "Files locked"},
        {"noti_unlock", "File unlocked"},
        {"noti_unlock_s", "Files unlocked"},
        {"noti_lock_user", "By %@"},
        {"noti_lock_file", "\"%@\""},
        {"noti_lock_file_s", "\"%@\" and %@ others"},
        {"noti_lock_close", "Close"},
        {"noti_lock_notioff", "Turn off lock notices"},
        {"modify time of conflict file", "Modified"},
        {"finder_menu_link_manage", "Manage Link"},
        {"mount_link_manage_title", "Share Link"},
        {"mount_link_manage_settings", "Link settings"},
        {"mount_link_manage_authority", "Access"},
        {"mount_link_manage_expiration", "Expires"},
        {"mount_link_manage_close", "Close"},
        {"mount_link_manage_copy", "Copy link"},
        {"mount_link_manage_delete", "Delete link"},
        {"mount_link_manage_expiration_none", "Never"},
        {"mount_link_manage_expiration_date", "yyyy-MM-dd HH:mm"},
        {"mount_link_manage_authority_password", "People with the password"},
        {"mount_link_manage_authority_anyone", "Anyone with the link"},
        {"mount_link_manage_authority_employee", "Members of your organisation"},
        {"mount_link_manage_authority_edit", "Can edit"},
        {"mount_link_manage_authority_read", "Can view"},
        {"mount_link_manage_delete_alert_title", "Delete this link?"},
        {"mount_link_manage_delete_alert_text", "People who have the link will no longer be able to open it."},
        {"mount_link_manage_delete_alert_ok", "Delete"},
        {"mount_link_manage_delete_alert_cancel", "Cancel"},
        {"mount_link_message_copy1", "Link copied"},
        {"mount_link_message_copy2", "The link of \xE2\x80\x9C%@\xE2\x80\x9D is on the clipboard."},
        {"finder_menu_alert_cancelsharefail_title", "Sharing could not be stopped"},
        {"finder_menu_alert_cancelsharefail", "Try again later."},
        {"exp.action.history", "File History"},
        {"exp.history.share.nonexistdelete", "This item no longer exists or was deleted."},
        {"personal folder", "Shared with me"},
        {"IDS_DRIVE_NAME", "Yorvi Sync"},
        {"IDS_KPDRIVE_NAME", "Yorvi Sync"},
        {"welcome_page_title", "Welcome to Yorvi Sync"},
        {"welcome_page1_subTitle", "Choose what stays on this computer"},
        {"welcome_page1_desc", "Open the preferences to pick the folders to sync and the files to keep offline."},
        {"welcome_page2_subTitle", "Your files, online-only until you open them"},
        {"welcome_page2_desc1", "Yorvi Sync shows every file of your drive without taking up space."},
        {"welcome_page2_desc2", "A file downloads when you open it, and you can keep any file on this computer."},
        {"Setting_Guide_04", "Set it up in a minute."},
        {"SYNC_first_button1", "Start"},
        {"welcome_previous_page", "Back"},
        {"welcome_next_page", "Next"},
        {"close_window_button", "Close"},
        {"ID_TRAY_LOGOUT_YORVI", "Log Out"},
        {"alt_filedl_notenoughspace", "There is not enough free space on this computer to download the file."},
        // The sync-setting pane.
        {"yorvi", "My Drive"},
        {"finder_personal_folder", "My Drive"},
        {"finder_shared_folder", "Shared Folders"},
        {"finder_company_folder", "Shared Drives"},
        {"IDS_PEMRA_VIRTUAL_FOLDER_NAME2", "Group Folders"},
        {"IDS_CONFIG_TAB_COMPANY", "Shared Drives"},
        {"IDS_CONFIG_TAB_PERSONAL", "My Drive"},
        {"IDS_CONFIG_TAB_SHARE", "Shared Folders"},
        {"IDS_CONFIG_NO_SHARED_FOLDER", "No folder is shared with you yet."},
        {"hybrid_foldersetting_drivefolder", "Sync folder location"},
        {"hybrid_foldersetting_files", "Files in %@"},
        {"hybrid_foldersetting_nofolder", "There is no folder here."},
        {"tab_empty_Message Room Folder", "There is no group folder here."},
        {"YVChooseSyncFolderPopWindow unable to apply label", "Your account has no personal storage."},
        {"SYNC_mac_location_title", "Choose the folder that will hold the sync folder"},
        {"Select", "Select"},
        {"hybrid_popup_xbutten", "No folder was chosen; the sync folder stays where it is."},
        {"SYNC_alert_mac_notsupport_title", "This location is not supported"},
        {"SYNC_alert_mac_notsupport_removable", "The sync folder cannot be on a removable drive."},
        {"SYNC_alert_mac_notsupport_mount", "The sync folder cannot be on a network drive."},
        {"hybrid_foldersetting_samepath", "This is the current sync folder."},
        {"hybrid_foldersetting_nopemrafolder", "A folder of this name exists there already. Use it as the sync folder?"},
        {"use old", "Use It"},
        {"use new", "Choose Another"},
        {"hybrid_syncpath_change", "The sync folder moves from %@ to %@."},
        {"uncheck_tips_syncing_content", "Files in this folder are still being synced."},
        {"uncheck_tips_syncing_subcontent", "Wait until they are synced, then turn the folder off."},
        {"IDS_WARING_UNCHECK_REASON_FAILED", "Files in this folder failed to sync. Resolve them first."},
        {"SYNC_alert_drive_change_text",
         "Syncing stops for %@: their files are removed from this computer and stay on the drive. Apply the new "
         "sync settings?"},
        {"SYNC_alert_drive_change_more", "and %@ more"},
        {"hybrid_delete_checkpopup_single",
         "You deleted \xE2\x80\x9C%@\xE2\x80\x9D from the sync folder. Put it back, or delete it on the drive too, "
         "for everyone it is shared with?"},
        {"hybrid_delete_checkpopup",
         "You deleted \xE2\x80\x9C%@\xE2\x80\x9D and %@ other items from the sync folder. Put them back, or delete "
         "them on the drive too, for everyone they are shared with?"},
        {"hybrid_delete_checkpopup#one",
         "You deleted \xE2\x80\x9C%@\xE2\x80\x9D and %@ other item from the sync folder. Put them back, or delete "
         "them on the drive too, for everyone they are shared with?"},
        {"alert_logout_delete",
         "Items were deleted from the sync folder while you were logged out. Put them back, or delete them on the "
         "drive too?"},
        {"delete_alert_restore", "Put Back"},
        {"delete_alert_delete", "Delete on the Drive"},
        {"delete_alert_dont_ask", "Don't ask me again"},
        {"QOB top menu title", "Yorvi Sync"},
        {"Failed items", "Failed Items"},
        {"YVFailedItemsDocument headerCell title uploadtime", "Time"},
        {"tray_syncfail_item", "Item"},
        {"YVFailedItemsDocument headerCell title failuretype", "Problem"},
        {"YVFailedItemsDocument Delete all button", "Clear All"},
        {"YVFailedItemsDocument run sync button", "Sync Now"},
        {"YVFailedItemsDocument plcaeHolder textfield", "No failed items"},
        {"YVFailedItemsDocument policyButton", "Why items fail to sync"},
        {"fail text description", "These items could not be synced. Double-click an item to open its folder."},
        {"tray_syncfail_info", "%@ items could not be synced"},
        {"tray_syncfail_info#one", "%@ item could not be synced"},
        {"view_detail", "Details"},
        {"mig_popup_maintitle", "Updating your sync folder"},
        {"mig_popup_subtitle1", "Shared folders are moving to their new place in the sync folder."},
        {"mig_popup_subtitle2", "Please leave the sync folder alone until this is done."},
        {"mig_popup_subtitle4", "This window closes by itself when the update is finished."},
        {"coediting_sync copy file_message_name", "File:"},
        {"coediting_sync copy file_message_person", "Changed by:"},
        {"coediting_sync copy file_message_time", "Your last change:"},
        {"coediting_sync copy file_message_locatoin", "Folder:"},
        {"coediting_sync copy file_message",
         "Someone else changed this file on the drive while your change was not yet sent. Your version is kept "
         "as \"%@\" next to it."},
    };
    return texts;
}

} // namespace

// Hands out the entries that text looks at first; keys known only to platform::LocalizedStrings do
// not show up in it.
const platform::LocalizedStrings::Table& YVUIText::table()
{
    return uiTexts();
}

// An entry here wins over one with the same key in platform::LocalizedStrings, so adding a key to
// the table changes the text for every caller of this function. What an unknown key gives is
// decided by the fallback.
std::string YVUIText::text(const std::string& key)
{
    const auto found = uiTexts().find(key);
    return found == uiTexts().end() ? platform::LocalizedStrings::text(key) : std::string(found->second);
}

// Puts the count in every "%@" of the chosen pattern, so it fits only patterns whose one value is
// the count: tray_syncfail_info with 5 gives "5 items could not be synced".
// hybrid_delete_checkpopup wants a name before its count and needs the list form of format.
std::string YVUIText::plural(const std::string& key, std::int64_t count)
{
    const std::string one = key + std::string(platform::LocalizedStrings::kOneSuffix);
    // A key without a singular form keeps its plain wording for 1 as well. Counts other than 1,
    // with 0 among them, skip both lookups because the && stops at the first test.
    const bool hasOne = count == 1 && (uiTexts().contains(one) || platform::LocalizedStrings::find(one));
    return format(hasOne ? one : key, std::to_string(count));
}

// Gives every "%@" the same argument by building a list of copies, one for each place in the
// pattern, and leaves the filling to the list form. A pattern without a place gives an empty list
// and comes back unchanged.
std::string YVUIText::format(const std::string& key, const std::string& argument)
{
    const auto pattern = text(key);
    std::vector<std::string> arguments;
    // The step of 2 is the length of "%@", so the search goes on behind the match. "full disk
    // alert message" has two places and gets two copies; with one copy the second "%@" would stay
    // in the text.
    for (auto at = pattern.find(kPlaceholder); at != std::string::npos; at = pattern.find(kPlaceholder, at + 2))
        arguments.push_back(argument);
    return format(key, arguments);
}

// Takes the arguments in the order of the places. Surplus arguments are dropped and surplus places
// stay in the text as "%@", so a caller should pass as many as the pattern has.
std::string YVUIText::format(const std::string& key, const std::vector<std::string>& arguments)
{
    auto result = text(key);
    std::size_t at = 0;
    // Filled left to right, past each argument: one that holds "%@" itself is not filled again.
    for (const auto& argument : arguments) {
        at = result.find(kPlaceholder, at);
        // replace throws std::out_of_range for a position past the end, so the loop must stop here
        // once no place is left.
        if (at == std::string::npos)
            break;
        result.replace(at, kPlaceholder.size(), argument);
        // For noti_lock_file_s with "a.txt" and "3", the first place is at 1 and the next search
        // starts at 1 + 5 = 6, on the closing quote; it finds the second place at 12.
        at += argument.size();
    }
    return result;
}

namespace {

// The keys of what a state means and of what turns the guard on; none while guarded.
std::pair<const char*, const char*> guardKeys(YVESConnector::GuardState state)
{
    // There is no default case, so a compiler that warns about unhandled enumerators points at a
    // state added later. Until it gets a case, such a state ends at the null pair, as guarded
    // does.
    switch (state) {
    case YVESConnector::GuardState::guarded:
        break;
    case YVESConnector::GuardState::notInstalled:
        return {"guard_state_not_installed", "guard_remedy_not_installed"};
    case YVESConnector::GuardState::notRunning:
        return {"guard_state_not_running", "guard_remedy_not_running"};
    case YVESConnector::GuardState::refused:
        return {"guard_state_refused", "guard_remedy_refused"};
    }
    return {nullptr, nullptr};
}

} // namespace

std::string YVUIText::guardStateText(YVESConnector::GuardState state)
{
    const char* key = guardKeys(state).first;
    // The key must be tested before the call: text takes a std::string, and building one from a
    // null pointer is undefined behaviour.
    return key ? text(key) : std::string();
}

// Works as guardStateText does, with the second key of the pair: notRunning gives the command that
// turns the guard on, and guarded gives an empty text.
std::string YVUIText::guardRemedyText(YVESConnector::GuardState state)
{
    const char* key = guardKeys(state).second;
    return key ? text(key) : std::string();
}

std::string YVUIText::guardWarning(YVESConnector::GuardState state)
{
    // Joins both texts into one line, such as "... the file guard is not running. Turn it on with:
    // ...". Only guarded is sorted out here, so each other state needs both its keys in guardKeys;
    // without them just the joining ". " would be left.
    return state == YVESConnector::GuardState::guarded ? std::string()
                                                       : guardStateText(state) + ". " + guardRemedyText(state);
}
