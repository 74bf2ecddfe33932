/*
 * Turns a string-table key into display text. A key is looked up in a built-in table first, and
 * one that is missing there goes on to the platform's localized strings. The formatting call
 * builds on that same lookup and then fills in its placeholder, so both kinds of text follow one
 * search order.
 */
#include "app/shell/YVMenuText.h"


namespace {

const platform::LocalizedStrings::Table& menuTexts()
{
    // Built on the first call and kept for the rest of the run, so the reference handed out by
    // table() stays valid and later lookups don't build it again.
    static const platform::LocalizedStrings::Table texts{
        {"QOB StatusItem Open Yorvi in Finder", "Open Yorvi Sync Folder"},
        {"tray_driveweb", "Open Yorvi Drive on the Web"},
        {"tray_syncinfo_syncerror", "Items That Could Not Sync"},
        {"pause sync", "Pause Sync"},
        {"start sync", "Resume Sync"},
        {"finder_menu_resynchronize", "Synchronize Again"},
        {"Notice_key", "Notices"},
        {"QOB StatusItem Login", "Log In"},
        {"QOB StatusItem Logout", "Log Out"},
        {"hybrid_helpcenter", "Help Center"},
        {"Preference", "Preferences..."},
        {"tray_exit_kp", "Quit Yorvi Sync"},
        {"QOB Main Quit Yorvi", "Quit Yorvi Sync"},
        {"logout tooltip", "Yorvi Sync: not logged in"},
        {"%@'s Yorvi", "%@'s Yorvi"},
        {"choose folders", "Choose folders to sync"},
        {"tray_syncinfo_sync", "Syncing"},
        {"tray_syncinfo_network", "Network unavailable"},
        {"tray_syncinfo_notstable", "Waiting for a stable connection"},
        {"tray_syncinfo_nofolder", "No sync folder"},
        {"tray_syncinfo_exception", "Sync could not be stopped"},
        {"tray_syncinfo_quitApp", "Please quit Yorvi Sync and open it again"},
        {"IDS_SYNC_INIT_PROGRESS_FAIL", "Some items could not sync"},
        {"sync finish", "Up to date"},
        {"sync pause", "Sync paused"},
        {"System_setting_status", "Permission needed in the system settings"},
        {"sync_force_update", "An update is required"},
        {"mig_status_ongoing", "Moving shared folders..."},
        {"no_tray_notice", "This desktop shows no status icons. Start Yorvi Sync again to bring its window back."},
        {"Local location not set yet", "No sync folder is chosen yet. Choose one in the preferences."},
        {"guard_turn_on", "Turn On the File Guard..."},
    };
    return texts;
}

} // namespace

const platform::LocalizedStrings::Table& YVMenuText::table()
{
    return menuTexts();
}

std::string YVMenuText::text(const std::string& key)
{
    const auto found = menuTexts().find(key);
    return found == menuTexts().end() ? platform::LocalizedStrings::text(key) : std::string(found->second);
}

std::string YVMenuText::format(const std::string& key, const std::string& argument)
{
    std::string result = text(key);
    // One placeholder at most is replaced, and the inserted argument is not searched again: "%@'s
    // Yorvi" with "ann" gives "ann's Yorvi", and an argument that itself contains "%@" keeps it.
    // Text without a placeholder comes back unchanged.
    if (const auto at = result.find("%@"); at != std::string::npos)
        result.replace(at, 2, argument);
    return result;
}
