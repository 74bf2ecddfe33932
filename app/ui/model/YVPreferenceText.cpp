/*
 * Supplies the texts of the preferences window and fills in their placeholders. A key is looked up
 * in a table kept here and, when absent, passed on to YVUIText. plural() and format() both fetch a
 * text this way and hand it to fill(), which replaces each "%@" from left to right. fill() needs
 * no table and also serves callers that bring their own format.
 */
#include "app/ui/model/YVPreferenceText.h"

#include "app/ui/model/YVUIText.h"

#include <string_view>

namespace {

// The table is built on the first call and lives until the program ends, so references to it stay
// valid. C++ guarantees that this initialization happens once even when several threads arrive
// together.
const platform::LocalizedStrings::Table& preferenceTexts()
{
    static const platform::LocalizedStrings::Table texts{
        {"hybrid_setting_general_default", "General"},
        {"QOB StatusItems Sync Settings", "Sync settings"},
        {"hybrid_noti_filenoti", "Notifications"},
        {"hybrid_setting_info", "Information"},
        {"vq_guide_banner", "Questions and answers"},
        {"vq_guide_title", "Frequently asked questions"},
        {"vq_guide_golink", "See all questions"},
        {"Setting_Guide_01", "Choose where the sync folder is and which folders sync to this computer."},
        {"hybrid_button_apply", "Apply"},
        {"YVPreferenceDocument cancel button title", "Cancel"},
        {"YVPreferenceDocument ToolbarItem sync label", "Sync settings"},
        {"Setting_save_tabmoving", "Your changes to the sync settings are not applied. Leave them?"},
        {"hybrid_popup_setting", "Apply the new sync settings? Sync restarts with them."},
        {"hybrid_setting_general_login", "Sign-in"},
        {"hybrid_auto_launch", "Start when I sign in to the computer"},
        {"YVPreferenceDocument start textfield", "Sign in automatically"},
        {"hybrid_kickout", "Sign out my other devices when I sign in here"},
        {"YVPreferenceDocument loginlist title textfield", "Devices signed in with your account"},
        {"hybrid_setting_general_onelogin", "No other device is signed in."},
        {"hybrid_setting_general_logintip", "(With the option above, the devices signed in before are signed out.)"},
        {"hybird_Hide Dock Button title", "Taskbar"},
        {"hybrid_Hide Dock describle", "Hide the taskbar entry"},
        {"hybrid_storagesense_setting", "Storage saver"},
        {"hybrid_storagesense_guide", "Make files online-only when they were not opened for"},
        {"hybrid_storagesense_days", "%@ days"},
        {"hybrid_storagesense_days#one", "%@ day"},
        {"hybrid_noti_lockinfo", "Tell me when a file is locked or unlocked"},
        {"hybrid_noti_uploadinfo", "Tell me when a file is updated"},
        {"hybrid_noti_remindinfo", "Ask before many files are deleted"},
        {"login_warning_auto_login", "You stay signed in on this computer until you sign out."},
        {"hybrid_autologin_checkoff", "You will sign in again at the next start."},
        {"kickout_button_title", "Sign out"},
        {"hybrid_info_info", "Account"},
        {"hybrid_info_osinfo", "Operating system"},
        {"hybrid_info_version", "Version"},
        {"hybrid_info_mydriveinfo", "My Drive"},
        {"hybrid_info_mypcinfo", "This computer"},
        {"IDS_BTN_COPY", "Copy"},
        {"hybrid_info_basicinfo", "Basic information"},
        {"hybrid_info_diskinfo", "Storage"},
        {"IDS_UPDATER_INFOBOX_TITLE2", "Update"},
        {"notice_version", "This is the current version."},
        {"IDS_NOTICE_AVAILABLE", "A new version is available."},
        {"logchain_send_log", "Send logs"},
        {"logchain_sending", "Sending..."},
        {"hybrid_info_mydrivecapa", "%@ free of %@ (%@% used)"},
        {"hybrid_info_mypccapa", "%@ left of %@ (%@% used)"},
        {"hybrid_info_secondmydrivecapa", "Unlimited (%@ used)"},
        {"hybrid_information_copy", "The information was copied."},
        {"logchain_send_logout", "Sign in to send the logs."},
        {"logchain_send_success", "The logs were sent."},
        {"logchain_send_failed", "The logs could not be sent."},
        {"kp_guide_no1", "Files and folders stay on my computer after I deleted them"},
        {"kp_guide_no2", "Office files over 30 MB do not save"},
        {"kp_guide_no3", "The sync status icons do not show"},
        {"kp_guide_no4", "Files download on their own"},
        {"kp_guide_no5", "I cannot connect to the drive"},
        {"kp_guide_no6", "I cannot find a file I uploaded"},
        {"kp_guide_no7", "An alert shows when I sign in"},
        {"kp_guide_no8", "How much free space the application needs"},
        {"kp_guide_no9", "Files in a shared folder do not show"},
    };
    return texts;
}

} // namespace

const platform::LocalizedStrings::Table& YVPreferenceText::table()
{
    // Hands out the shared table itself, not a copy; it holds just the texts defined here, without
    // those text() finds through YVUIText.
    return preferenceTexts();
}

std::string YVPreferenceText::text(const std::string& key)
{
    const auto& texts = preferenceTexts();
    const auto found = texts.find(key);
    // A key present in both places gets the text of this table. The explicit std::string gives
    // both branches of the conditional the same type.
    return found != texts.end() ? std::string(found->second) : YVUIText::text(key);
}

// Picks the singular or general text and puts the count in its first "%@". The table has such a
// pair for storage days: a count of 14 gives "14 days" and a count of 1 gives "1 day".
std::string YVPreferenceText::plural(const std::string& key, std::int64_t count)
{
    const std::string one = key + std::string(platform::LocalizedStrings::kOneSuffix);
    // The singular is used for exactly 1, and just when such a text exists here or in
    // LocalizedStrings. Otherwise the general key serves, so a text without a singular form still
    // shows; 0 and negative counts also take it.
    const bool hasOne = count == 1 && (preferenceTexts().contains(one) || platform::LocalizedStrings::find(one));
    return fill(text(hasOne ? one : key), {std::to_string(count)});
}

std::string YVPreferenceText::format(const std::string& key, const std::vector<std::string>& arguments)
{
    // The arguments must be in the order of the placeholders. "%@ free of %@ (%@% used)" with "5
    // GB", "10 GB" and "50" gives "5 GB free of 10 GB (50% used)"; the "%" after the third
    // placeholder is ordinary text.
    return fill(text(key), arguments);
}

// Knows "%@" alone: other placeholders such as "%ld" stay as they are, and so does a doubled
// percent sign.
std::string YVPreferenceText::fill(std::string format, const std::vector<std::string>& arguments)
{
    std::string result = std::move(format);
    std::size_t from = 0;
    for (const auto& argument : arguments) {
        // The search resumes behind the last inserted value, so a "%@" inside an argument, such as
        // a file name, is kept. For "%@ - %@" with "%@" and "b", the first value goes in at 0, the
        // search goes on from 2 and finds 5, and the result is "%@ - b". Starting at 0 each time
        // would give "b - %@".
        const auto at = result.find("%@", from);
        // Surplus arguments are dropped. With too few, the loop ends early and the remaining "%@"
        // stay visible in the text.
        if (at == std::string::npos)
            break;
        result.replace(at, 2, argument);
        // Steps over the argument's length, not the placeholder's. For an empty argument this is
        // `at` itself, and the search still advances because the placeholder is gone.
        from = at + argument.size();
    }
    return result;
}
