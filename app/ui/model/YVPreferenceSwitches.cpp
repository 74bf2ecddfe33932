/*
 * Ties each switch tag to its text key, its stored preference and its trail wording. Separate
 * switch statements do this, so a new tag needs a case in each of them as well as an entry in
 * kTags. The storage saver is the odd one: it is stored as a number of days, with 0 for off, and
 * its pop-up index is converted to days and back here.
 */
#include "app/ui/model/YVPreferenceSwitches.h"

#include "app/foundation/YVPreferences.h"

#include <algorithm>

namespace {

const char* switchTrailFormat(int tag)
{
    switch (tag) {
    case YVPreferenceSwitches::kAutoRun:
        return "%@, set auto run enable: %ld";
    case YVPreferenceSwitches::kAutoLogin:
        return "%@, set auto login enable: %ld";
    case YVPreferenceSwitches::kAutoKickOut:
        return "%@, set auto kickout enable: %ld";
    case YVPreferenceSwitches::kDockHide:
        return "%@, set hide from dock enable: %ld";
    case YVPreferenceSwitches::kLockNotification:
        return "%@, set show lock notification enable: %ld";
    case YVPreferenceSwitches::kUpdateNotification:
        return "%@, set show file update notification enable: %ld";
    case YVPreferenceSwitches::kStorageSense:
        // Has a second "%@" where the others have "%ld"; trailEntry() picks the placeholder by tag
        // and must match this.
        return "%@, set storage sense time to %@ days";
    case YVPreferenceSwitches::kDeleteAlert:
        return "%@, set show delete notification enable: %ld";
    default:
        // Keeps both placeholders, so a click with an unknown tag still records its date and
        // value.
        return "%@, unknown switch %ld";
    }
}

// Changes one occurrence and leaves the text as it is when the placeholder is absent.
void replaceFirst(std::string& text, const std::string& placeholder, const std::string& value)
{
    const auto at = text.find(placeholder);
    if (at != std::string::npos)
        text.replace(at, placeholder.size(), value);
}

} // namespace

std::string YVPreferenceSwitches::titleKey(int tag)
{
    switch (tag) {
    case kAutoRun:
        return "hybrid_auto_launch";
    case kAutoLogin:
        return "YVPreferenceDocument start textfield";
    case kAutoKickOut:
        return "hybrid_kickout";
    case kDockHide:
        return "hybrid_Hide Dock describle";
    case kLockNotification:
        return "hybrid_noti_lockinfo";
    case kUpdateNotification:
        return "hybrid_noti_uploadinfo";
    case kStorageSense:
        return "hybrid_storagesense_guide";
    case kDeleteAlert:
        return "hybrid_noti_remindinfo";
    default:
        // An unknown tag gives an empty key here, reads as off in isOn() and stores nothing in
        // store().
        return {};
    }
}

bool YVPreferenceSwitches::isOn(int tag)
{
    switch (tag) {
    case kAutoRun:
        return YVPreferences::isAutoRunEnabled();
    case kAutoLogin:
        return YVPreferences::isAutoLoginEnabled();
    case kAutoKickOut:
        return YVPreferences::isAutoKickOutEnabled();
    case kDockHide:
        return YVPreferences::isDockHideEnabled();
    case kLockNotification:
        return YVPreferences::isLockNotificationEnable();
    case kUpdateNotification:
        return YVPreferences::isUpdateSyncNotificationEnable();
    case kStorageSense:
        // There is no separate on/off flag; the day count alone carries the state.
        return YVPreferences::storageSenseTime() > 0;
    case kDeleteAlert:
        return YVPreferences::isDeleteAlertEnable();
    default:
        return false;
    }
}

void YVPreferenceSwitches::store(int tag, bool on, std::int32_t days)
{
    switch (tag) {
    case kAutoRun:
        YVPreferences::setAutoRunEnabled(on);
        break;
    case kAutoLogin:
        YVPreferences::setAutoLoginEnabled(on);
        break;
    case kAutoKickOut:
        YVPreferences::setAutoKickOutEnabled(on);
        break;
    case kDockHide:
        YVPreferences::setDockHideEnabled(on);
        break;
    case kLockNotification:
        YVPreferences::setLockNotificationEnable(on);
        break;
    case kUpdateNotification:
        YVPreferences::setUpdateSyncNotificationEnable(on);
        break;
    case kStorageSense:
        // Switching off overwrites the day count, so the earlier choice is not kept. Switching on
        // needs `days` above 0: the default of 0 would read back as off.
        YVPreferences::setStorageSenseTime(on ? days : 0);
        break;
    case kDeleteAlert:
        YVPreferences::setDeleteAlertEnable(on);
        break;
    default:
        break;
    }
}

std::string YVPreferenceSwitches::trailEntry(int tag, const std::string& date, std::int64_t value)
{
    std::string entry = switchTrailFormat(tag);
    // The date must go in first, since the storage saver's value uses the same placeholder. With
    // the value 14 its entry reads "<date>, set storage sense time to 14 days". A date text
    // containing a placeholder would take the value's place.
    replaceFirst(entry, "%@", date);
    replaceFirst(entry, tag == kStorageSense ? "%@" : "%ld", std::to_string(value));
    return entry;
}

int YVPreferenceSwitches::storageSenseIndex(std::int32_t storedDays)
{
    // A stored 30 gives index 2. A count outside the choices, such as 7 or the 0 of a saver that
    // is off, gives the default index 0.
    const auto found = std::find(kStorageSenseChoices.begin(), kStorageSenseChoices.end(), storedDays);
    if (found == kStorageSenseChoices.end())
        return kDefaultStorageSenseIndex;
    return static_cast<int>(found - kStorageSenseChoices.begin());
}

std::int32_t YVPreferenceSwitches::storageSenseDays(int index)
{
    // Covers a pop-up without a selection as well: -1 and 4 both fall back to index 0, which is 1
    // day, while 3 gives 60. The size is cast to int so that a negative index is compared as
    // signed.
    if (index < 0 || index >= static_cast<int>(kStorageSenseChoices.size()))
        index = kDefaultStorageSenseIndex;
    // The index is within the array after the test above, so the cast to an unsigned type cannot
    // wrap.
    return kStorageSenseChoices[static_cast<std::size_t>(index)];
}
