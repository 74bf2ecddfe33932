#include "app/ui/model/YVUIText.h"

#include <string_view>
#include <unordered_map>

namespace {

constexpr std::string_view kPlaceholder = "%@";

const std::unordered_map<std::string_view, std::string_view>& uiTexts()
{
    static const std::unordered_map<std::string_view, std::string_view> texts{
        {"OK", "OK"},
        {"ok btn title", "OK"},
        {"cancel btn title", "Cancel"},
        {"SYNC_alert_cancel", "Cancel"},
        {"yes title btn", "Yes"},
        {"no title btn", "No"},
        {"your choose folder can't sync", "The folder you chose cannot be synced."},
        {"sync fail unknown", "The files could not be moved."},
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
        {"conflict view describe text", "This file changed both here and on the drive. Which copy do you keep?"},
        {"conflict view describe text-database is not exist",
         "This file exists both here and on the drive with different content. Which copy do you keep?"},
        {"jump the action", "Skip"},
        {"cover all recently files", "Keep the newer"},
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
        {"mount_link_message_copy2", "The link of \"%@\" is on the clipboard."},
        {"finder_menu_alert_cancelsharefail_title", "The link could not be deleted"},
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
        {"ID_TRAY_LOGOUT_YORVI", "Log Out"},
    };
    return texts;
}

} // namespace

std::string YVUIText::text(const std::string& key)
{
    const auto found = uiTexts().find(key);
    return found == uiTexts().end() ? key : std::string(found->second);
}

std::string YVUIText::format(const std::string& key, const std::string& argument)
{
    const auto pattern = text(key);
    std::vector<std::string> arguments;
    for (auto at = pattern.find(kPlaceholder); at != std::string::npos; at = pattern.find(kPlaceholder, at + 2))
        arguments.push_back(argument);
    return format(key, arguments);
}

std::string YVUIText::format(const std::string& key, const std::vector<std::string>& arguments)
{
    auto result = text(key);
    std::size_t at = 0;
    // Filled left to right, past each argument: one that holds "%@" itself is not filled again.
    for (const auto& argument : arguments) {
        at = result.find(kPlaceholder, at);
        if (at == std::string::npos)
            break;
        result.replace(at, kPlaceholder.size(), argument);
        at += argument.size();
    }
    return result;
}
