/*
 * Keeps the logged-in user's settings in one file, handled in memory as a JSON object. Getters
 * look a key up in the shared snapshot from readUserConfig and fall back to a default; the simple
 * setters go through setUserConfigForKey, which changes one key and leaves the rest. Upload
 * addresses form a nested map under a single key, changed through changeUploadingInformations.
 * migrateUserConfig fills the file from older per-user keys in the user defaults, but only while
 * no file exists, so it has to run before a setter creates one.
 */
#include "app/foundation/YVPreferences.h"

#include "app/foundation/YVPreferencesKeys.h"
#include "app/foundation/YVPreferencesStore.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/logging/YVLog.h"
#include "platform/files/SettingsFile.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <vector>

// The logged-in user's configuration file: its switches, the migration from the user defaults, the upload
// addresses and the read-notice lists.

namespace Key = YVPreferencesKey;
using YVPreferencesStore::logText;
using YVPreferencesStore::lookup;
using YVPreferencesStore::pathExists;
using YVPreferencesStore::readUserConfig;
using YVPreferencesStore::stringValue;
using YVPreferencesStore::userConfigBool;

namespace {

constexpr const char* kUserConfigFileName = "config.plist";
// Written by setBaseTimeSyncFlag and looked for by getBaseTimeIsNeedClear. With another number
// here, the flags already stored in users' files would no longer match and the clear would count
// as needed again.
constexpr int64_t kBaseTimeClearedMarker = 14;

} // namespace

// ==== Per-user configuration file ==================================================================

nlohmann::json YVPreferences::getCurrentUserConfig()
{
    // Hands out a copy of the whole object, so a caller may change the result without touching the
    // shared snapshot.
    return *readUserConfig();
}

std::string YVPreferences::userConfigPath()
{
    // Without a personal folder there is no file, and the empty path says so to the callers.
    const std::string folder = newPersonalLogDirectory();
    return folder.empty() ? std::string{} : folder + "/" + kUserConfigFileName;
}

// Sets one key of the user's file, or removes it when the value is null, after which the getters
// return their defaults again. A failed write is logged but not returned, so callers can't tell
// that the setting was lost.
void YVPreferences::setUserConfigForKey(const std::string& key, const nlohmann::json& value)
{
    const std::string path = userConfigPath();
    // The per-user folder is shared with the log, which makes it once installed; the configuration may need
    // it first.
    if (!path.empty()) {
        // The error is dropped because the status of the update below is the one that gets logged.
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    }
    // The change is made on the dictionary the update hands in, not on an earlier snapshot, so the
    // file's other keys stay as they are.
    const platform::FileStatus status = platform::SettingsFile(path).updateIfChanged([&](nlohmann::json& dictionary) {
        if (value.is_null())
            dictionary.erase(key);
        else
            dictionary[key] = value;
        return true;
    });
    if (!status)
        YVLogError(YVLogCategoryLocalPlist, "user config {} not written for key {}: {}", path, key, status.message);
}

bool YVPreferences::isAutoLoginEnabled()
{
    return userConfigBool(Key::AutoLoginEnabled, false);
}
void YVPreferences::setAutoLoginEnabled(bool enabled)
{
    setUserConfigForKey(Key::AutoLoginEnabled, enabled);
}

bool YVPreferences::isAutoRelaunchEnabled()
{
    return userConfigBool(Key::AutoRelaunchEnable, false);
}
void YVPreferences::setAutoRelaunchEnabled(bool enabled)
{
    setUserConfigForKey(Key::AutoRelaunchEnable, enabled);
}

bool YVPreferences::isSupportAutoLogin()
{
    // Defaults to true, unlike the other switches here: a user whose file lacks the key counts as
    // supported.
    return userConfigBool(Key::IsShowAutoLogin, true);
}
void YVPreferences::setIsSupportAutoLogin(bool supported)
{
    setUserConfigForKey(Key::IsShowAutoLogin, supported);
}

// Needed unless the stored value is a number equal to the marker. A missing key, a number such as
// 13 or the text "14" all give true; 14 and 14.0 give false.
bool YVPreferences::getBaseTimeIsNeedClear()
{
    const nlohmann::json value = lookup(*readUserConfig(), Key::BasetimeIsNeedClear);
    return !(value.is_number() && value.get<double>() == kBaseTimeClearedMarker);
}
void YVPreferences::setBaseTimeSyncFlag()
{
    setUserConfigForKey(Key::BasetimeIsNeedClear, kBaseTimeClearedMarker);
}

bool YVPreferences::isUsedDrive()
{
    // One snapshot serves both lookups, so the two flags come from the same state of the file.
    const auto config = readUserConfig();
    return YVUserDefaults::boolValue(lookup(*config, Key::YorviIsFirstUsedKey), false) ||
           YVUserDefaults::boolValue(lookup(*config, Key::HybridDriveIsFirstUsedKey), false);
}
// Changes only the first of the two keys isUsedDrive reads: after setUsedDrive(false) that method
// still returns true while the hybrid flag is set.
void YVPreferences::setUsedDrive(bool used)
{
    setUserConfigForKey(Key::YorviIsFirstUsedKey, used);
}

bool YVPreferences::isUsedHybrid()
{
    return userConfigBool(Key::HybridDriveIsFirstUsedKey, false);
}
void YVPreferences::setUsedHybrid(bool used)
{
    setUserConfigForKey(Key::HybridDriveIsFirstUsedKey, used);
}

bool YVPreferences::isAlreadyMigrationPersonalFiles()
{
    return userConfigBool(Key::HybridDrivePersonalFolderMigrationKey, false);
}
void YVPreferences::setMigrationPersonalFilesFlag(bool migrated)
{
    setUserConfigForKey(Key::HybridDrivePersonalFolderMigrationKey, migrated);
}

// Returns 0 when there is no usable number. Only the low 32 bits survive: a stored 4294967297
// (2^32 + 1) comes back as 1.
int32_t YVPreferences::storageSenseTime()
{
    const nlohmann::json value = lookup(*readUserConfig(), Key::StorageSenseTimeKey);
    // The stored number's 32-bit value, as a narrowing read of the number would give it; a number outside
    // the 64-bit range is no value.
    return static_cast<int32_t>(YVUserDefaults::integerValue(value).value_or(0));
}
void YVPreferences::setStorageSenseTime(int32_t days)
{
    setUserConfigForKey(Key::StorageSenseTimeKey, days);
}

// Moves the user's settings out of the user defaults in a fixed order: collect the old values,
// write the file, then delete the old keys. Stopping at any point before the deletion leaves the
// old values in place.
void YVPreferences::migrateUserConfig()
{
    const std::string path = userConfigPath();
    if (path.empty() || pathExists(path))
        return;
    const std::string user = lastUsername();
    if (user.empty())
        return;

    // Pairs a key of the new file with the name the same setting had in the user defaults, where
    // the user name was part of the key.
    struct Legacy
    {
        const char* newKey;
        std::string legacyKey;
    };
    // The old names don't share one pattern and must be matched exactly. For user "ann" the first
    // two rows put the name directly before the key, IsShowAutoLogin has "-ann" behind it, and the
    // others start with "ann-".
    const Legacy rows[] = {
        {Key::URLFormat, user + Key::URLFormat},
        {Key::BasetimeIsNeedClear, user + Key::BasetimeIsNeedClear},
        {Key::AutoLoginEnabled, user + "-" + Key::AutoLoginEnabled},
        {Key::IsShowAutoLogin, std::string(Key::IsShowAutoLogin) + "-" + user},
        {Key::AutoRelaunchEnable, user + "-" + Key::AutoRelaunchEnable},
        {Key::YorviIsFirstUsedKey, user + "-" + Key::YorviIsFirstUsedKey},
        {Key::HybridDriveIsFirstUsedKey, user + "-" + Key::HybridDriveIsFirstUsedKey},
        {Key::HybridDrivePersonalFolderMigrationKey, user + "-" + Key::HybridDrivePersonalFolderMigrationKey},
        {Key::ReadNoticeListKey, user + "-" + Key::ReadNoticeListKey},
    };
    // Starts as an object rather than null, so a user without old settings still gets a valid
    // empty configuration.
    nlohmann::json migrated = nlohmann::json::object();
    std::vector<std::string> moved;
    for (const Legacy& row : rows) {
        // Settings that were never stored are left out, so the getters' own defaults keep applying
        // to them.
        nlohmann::json value = YVUserDefaults::objectForKey(row.legacyKey);
        if (value.is_null())
            continue;
        migrated[row.newKey] = std::move(value);
        // Remembers just the keys that had a value; these are the ones deleted at the end.
        moved.push_back(row.legacyKey);
    }
    YVLogLocal(YVLogCategoryLocalPlist, "🍓🍓 write config {} to path {}", logText(migrated), path);
    // Written even when empty, so the migration never runs again for this user; never over a file
    // that another writer created meanwhile.
    const platform::FileStatus status = platform::SettingsFile(path).update(
        [&](nlohmann::json& dictionary) {
            dictionary = migrated;
            return true;
        },
        true);
    if (!status) {
        YVLogInfo(YVLogCategoryLocalPlist, "migrate userconfig plist fail");
        YVLogError(YVLogCategoryLocalPlist, "legacy settings kept: {}", status.message);
        // With the old keys still there, a later call can try again as long as the file is absent.
        return;
    }
    // Only now that the file holds them may the legacy keys go.
    YVUserDefaults::update([&](nlohmann::json& values) {
        for (const std::string& key : moved)
            values.erase(key);
        // With nothing moved, the user defaults are reported as unchanged.
        return !moved.empty();
    });
    YVLogInfo(YVLogCategoryLocalPlist, "migrate userconfig plist success");
    YVLogLocal(YVLogCategoryLocalPlist, "get userconfig {}", logText(*readUserConfig()));
}
// ==== Upload addresses =============================================================================

namespace {

// The map of upload addresses changes in one locked read-modify-write of the user's file: uploads that
// finish together, in this process or another, keep each other's entries.
void changeUploadingInformations(const std::function<void(nlohmann::json&)>& change)
{
    const std::string path = YVPreferences::userConfigPath();
    const platform::FileStatus status = platform::SettingsFile(path).update([&](nlohmann::json& dictionary) {
        // A missing entry, or one that isn't an object, is replaced by an empty map, so the
        // callback can rely on getting an object.
        const auto found = dictionary.find(Key::UploadingInformationsKey);
        nlohmann::json informations =
            found != dictionary.end() && found->is_object() ? *found : nlohmann::json::object();
        // The callback works on a copy, which is then put back under its key within the same
        // update.
        change(informations);
        dictionary[Key::UploadingInformationsKey] = std::move(informations);
        return true;
    });
    if (!status)
        YVLogError(YVLogCategoryLocalPlist, "user config {} not written for the upload addresses: {}", path,
                   status.message);
}

} // namespace

nlohmann::json YVPreferences::uploadingInformations()
{
    // Anything but an object becomes null. uploadUrlForFile can search that as well: the lookup
    // finds nothing and the result is nullopt.
    nlohmann::json value = lookup(*readUserConfig(), Key::UploadingInformationsKey);
    return value.is_object() ? value : nlohmann::json();
}

std::optional<std::string> YVPreferences::uploadUrlForFile(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    return stringValue(lookup(uploadingInformations(), path));
}

void YVPreferences::saveUploadUrl(const std::string& url, const std::string& forFile)
{
    if (url.empty() || forFile.empty())
        return;
    // The file's path is the key, so a new address replaces the earlier one for the same file.
    changeUploadingInformations([&](nlohmann::json& informations) { informations[forFile] = url; });
}

void YVPreferences::deleteUploadUrlForFile(const std::string& path)
{
    if (path.empty())
        return;
    changeUploadingInformations([&](nlohmann::json& informations) { informations.erase(path); });
}

// Drops the addresses of files that are gone. pathExists is false whenever stat fails, so a path
// that can't be reached at the moment is dropped too.
void YVPreferences::clearDirtyUploadUrls()
{
    changeUploadingInformations([](nlohmann::json& informations) {
        // Paths are gathered first and erased afterwards, because erasing an entry during the loop
        // would invalidate the iterator it runs on.
        std::vector<std::string> gone;
        for (const auto& [path, url] : informations.items()) {
            if (!pathExists(path))
                gone.push_back(path);
        }
        for (const std::string& path : gone)
            informations.erase(path);
    });
}

// ==== Read-notice lists ============================================================================

std::optional<std::string> YVPreferences::getUserNoticeList()
{
    return stringValue(lookup(*readUserConfig(), Key::ReadNoticeListKey));
}

void YVPreferences::saveUserNoticeList(const std::string& text)
{
    // Until the file exists, the list goes to the user defaults under the name migrateUserConfig
    // collects. Creating the file here instead would make the migration find it and skip all the
    // user's other old settings.
    if (pathExists(userConfigPath())) {
        setUserConfigForKey(Key::ReadNoticeListKey, text);
        return;
    }
    YVUserDefaults::setObject(lastUsername() + "-" + Key::ReadNoticeListKey, text);
}

std::optional<std::string> YVPreferences::getCommonNoticeList()
{
    // The per-user key with the name left empty, so one list serves all users. The migration stops
    // on an empty user name and therefore doesn't move it.
    return YVUserDefaults::stringForKey(std::string("-") + Key::ReadNoticeListKey);
}

void YVPreferences::saveCommonNoticeList(const std::string& text)
{
    YVUserDefaults::setObject(std::string("-") + Key::ReadNoticeListKey, text);
}
