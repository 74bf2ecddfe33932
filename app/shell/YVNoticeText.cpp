/*
 * Turns string-table keys into English window texts. A key is looked up in the local table first
 * and passed on to the platform's lookup when it is absent.
 */
#include "app/shell/YVNoticeText.h"

const platform::LocalizedStrings::Table& YVNoticeText::table()
{
    // Built on the first call and kept for the process's life, so the returned reference stays
    // valid.
    static const platform::LocalizedStrings::Table texts{
        {"notice_update", "A new version of Yorvi Sync is available."},
        {"notice_details", "View details"},
        {"IDS_UPDATER_INFOBOX_TITLE2", "Update"},
        {"IDS_LATER", "Later"},
        {"Notice_key", "Notices"},
        {"Notice_All", "All Notices"},
        {"updateTitle", "Yorvi Sync Update"},
        {"Downloading update...", "Downloading update..."},
        {"Installing update...", "Installing update..."},
        {"YVUpdaterDocument update status description label",
         "Yorvi Sync restarts by itself once the update is installed."},
        {"no internet, cannot run", "The update could not be downloaded. Yorvi Sync will quit."},
        {"ok btn title", "OK"},
    };
    return texts;
}

std::string YVNoticeText::text(const std::string& key)
{
    const auto found = table().find(key);
    // For example, "ok btn title" gives "OK", while a key missing above goes to LocalizedStrings.
    return found == table().end() ? platform::LocalizedStrings::text(key) : std::string(found->second);
}
