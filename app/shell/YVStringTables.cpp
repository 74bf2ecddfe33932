/*
 * Builds one process-wide list of the application's string tables and installs them one by one in
 * that order.
 */
#include "app/shell/YVStringTables.h"

#include "app/database/YVFailItemText.h"
#include "app/finder/channel/YVFinderText.h"
#include "app/shell/YVLoginText.h"
#include "app/shell/YVMenuText.h"
#include "app/shell/YVNoticeText.h"
#include "app/ui/model/YVPreferenceText.h"
#include "app/ui/model/YVUIText.h"

const std::vector<const platform::LocalizedStrings::Table*>& YVStringTables::applicationTables()
{
    // Filled on the first call and kept; it holds addresses only, so each table() must refer to an
    // object that outlives the list.
    static const std::vector<const platform::LocalizedStrings::Table*> tables{
        &YVUIText::table(),       &YVPreferenceText::table(), &YVMenuText::table(), &YVLoginText::table(),
        &YVNoticeText::table(),   &YVFinderText::table(),     &YVFailItemText::table(),
    };
    return tables;
}

void YVStringTables::installApplicationTables()
{
    for (const auto* table : applicationTables())
        platform::LocalizedStrings::install(*table);
}
