/*
 * Replaces one entry of the log's default settings with a function that asks the preferences for
 * the folder whenever it is called.
 */
#include "app/foundation/YVFoundationServices.h"

#include "app/foundation/YVPreferences.h"
#include "app/logging/YVDriveLogMgr.h"

void YVFoundationServices::install()
{
    YVDriveLogMgr::Settings settings = YVDriveLogMgr::defaultSettings();
    settings.personalLogDirectory = [] { return YVPreferences::newPersonalLogDirectory(); };
    YVDriveLogMgr::setSettings(std::move(settings));
}
