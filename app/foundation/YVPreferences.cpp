/*
 * Reads and writes application-wide settings as single keys of YVUserDefaults and keeps the short
 * list of login names. The plain getters and setters pass one key straight through, and nothing is
 * cached here. The others add a rule: three switches write their default on first read, the client
 * key is created inside a locked update, and the folder-name check compares a stored hash with a
 * fresh one. addUsername() joins several parts: it trims the sorted names, deletes the passwords
 * of dropped ones, stores the result and then starts the migration of the user's configuration.
 */
#include "app/foundation/YVPreferences.h"

#include "app/foundation/JXKeychain.h"
#include "app/foundation/YVPreferencesKeys.h"
#include "app/foundation/YVStringAdditions.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "app/logging/YVLog.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/Autostart.h"

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <memory>

// The settings of the user defaults and the login names; the per-user file, the folders and the lists
// have sources of their own (YVPreferencesUserConfig.cpp, YVPreferencesPaths.cpp, YVPreferencesResumeList.cpp).

namespace Key = YVPreferencesKey;

namespace {

constexpr const char* kAppName = "Yorvi Sync";
// addUsername() deletes the passwords of dropped names under this domain. setPassword() takes its
// domain from the caller, so a dropped name loses its keyring item only when both used the same
// one.
constexpr const char* kKeychainDomain = "yorvi";
constexpr size_t kRecentNameCount = 3;

// ---- user defaults --------------------------------------------------------------------------------

// The three switches that store their default the first time they are read.
bool switchWithWrittenDefault(const char* key, void (*setter)(bool))
{
    // Presence is tested apart from the value, because a stored false must not be taken for an
    // absent key: once the user has turned a switch off, false is returned and not the default.
    if (YVPreferences::existInUserDefaults(key))
        return YVUserDefaults::boolForKey(key);
    // The key and the setter must belong to the same setting. If they differed, the key would stay
    // absent and each read would store and return true again.
    setter(true);
    return true;
}

std::string executablePath()
{
    char buffer[PATH_MAX];
    // readlink() adds no terminating zero, so the string is built from the returned length. A
    // failure returns -1 and gives an empty path.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string{};
}

// ---- localized names hash -------------------------------------------------------------------------

// UTF-16 bytes (byte-order mark honoured, big-endian without one) as UTF-8; nothing when malformed.
std::optional<std::string> decodeUtf16(const std::string& bytes)
{
    // A UTF-16 unit takes two bytes, so an odd size means a cut-off unit. Empty input passes and
    // decodes to an empty text.
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    bool littleEndian = false;
    size_t start = 0;
    if (bytes.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(bytes[0]);
        const auto b1 = static_cast<unsigned char>(bytes[1]);
        // The mark picks the byte order and is then skipped, so the same text saved in either
        // order gives the same UTF-8 and the same hash: FF FE 41 00 and FE FF 00 41 both give "A".
        if (b0 == 0xFF && b1 == 0xFE) {
            littleEndian = true;
            start = 2;
        } else if (b0 == 0xFE && b1 == 0xFF) {
            start = 2;
        }
    }
    std::u16string units;
    for (size_t i = start; i + 1 < bytes.size(); i += 2) {
        // Without the unsigned casts a byte of 0x80 or more could be negative, and its sign bits
        // would spoil the other half. Big-endian 20 AC gives hi 0x20 and lo 0xAC, combined 0x20AC.
        const auto lo = static_cast<unsigned char>(bytes[littleEndian ? i : i + 1]);
        const auto hi = static_cast<unsigned char>(bytes[littleEndian ? i + 1 : i]);
        units.push_back(static_cast<char16_t>((hi << 8) | lo));
    }
    icu::UnicodeString text(units.data(), static_cast<int32_t>(units.size()));
    if (text.isBogus())
        return std::nullopt;
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

// ---- login names ----------------------------------------------------------------------------------

void sortLocalized(std::vector<std::string>& names)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getDefault(), status));
    // Without a collator the names are sorted by their bytes, so addUsername() still has a fixed
    // order from which to choose the name it drops.
    if (U_FAILURE(status) || !collator) {
        std::sort(names.begin(), names.end());
        return;
    }
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        // Each comparison gets a fresh status, because ICU functions do nothing when handed one
        // that already holds a failure.
        UErrorCode compareStatus = U_ZERO_ERROR;
        return collator->compareUTF8(a, b, compareStatus) == UCOL_LESS;
    });
}

} // namespace

// ==== Start-up =====================================================================================

void YVPreferences::registerFirstRunDefaults()
{
    if (!YVUserDefaults::hasKey(Key::UploadNotiEnable))
        YVUserDefaults::setObject(Key::UploadNotiEnable, true);
    // The presence of the key matters here, not its value. After the user switches autostart off
    // it holds false, so the next start does not register the login item again.
    if (!YVUserDefaults::hasKey(Key::AutoRunInitialized))
        setAutoRunEnabled(true);
}

// ==== User defaults ================================================================================

bool YVPreferences::isShareFolderUploadNotiEnabled()
{
    return YVUserDefaults::boolForKey(Key::UploadNotiEnable);
}
void YVPreferences::setShareFolderUploadNotiEnable(bool enabled)
{
    YVUserDefaults::setObject(Key::UploadNotiEnable, enabled);
}

bool YVPreferences::isAutoRunEnabled()
{
    return YVUserDefaults::boolForKey(Key::AutoRunInitialized);
}

void YVPreferences::setAutoRunEnabled(bool enabled)
{
    const platform::autostart::Entry entry{SystemExtensionSupports::DriveBundleID, kAppName, executablePath()};
    if (platform::FileStatus status = platform::autostart::setRegistered(entry, enabled); !status)
        YVLogError(YVLogCategoryLocalPlist, "login item not changed: {}", status.message);
    // The choice is kept even when the login item could not be changed.
    YVUserDefaults::setObject(Key::AutoRunInitialized, enabled);
}

std::optional<std::string> YVPreferences::getDomainID()
{
    return YVUserDefaults::stringForKey(Key::DomainID);
}
void YVPreferences::setDomainID(const std::string& domainID)
{
    YVUserDefaults::setObject(Key::DomainID, domainID);
}

std::optional<std::string> YVPreferences::getUserIDNum()
{
    return YVUserDefaults::stringForKey(Key::UserIDNum);
}
void YVPreferences::setUserIDNum(const std::string& userIDNum)
{
    YVUserDefaults::setObject(Key::UserIDNum, userIDNum);
}

bool YVPreferences::isAutoKickOutEnabled()
{
    return YVUserDefaults::boolForKey(Key::AutoKickOutEnabled);
}
void YVPreferences::setAutoKickOutEnabled(bool enabled)
{
    YVUserDefaults::setObject(Key::AutoKickOutEnabled, enabled);
}

bool YVPreferences::isDockHideEnabled()
{
    return YVUserDefaults::boolForKey(Key::DockHideEnabled);
}
void YVPreferences::setDockHideEnabled(bool enabled)
{
    YVUserDefaults::setObject(Key::DockHideEnabled, enabled);
}

bool YVPreferences::isLockNotificationEnable()
{
    return switchWithWrittenDefault(Key::LockNotificationEnable, &YVPreferences::setLockNotificationEnable);
}
void YVPreferences::setLockNotificationEnable(bool enabled)
{
    YVUserDefaults::setObject(Key::LockNotificationEnable, enabled);
}

bool YVPreferences::isUpdateSyncNotificationEnable()
{
    return switchWithWrittenDefault(Key::UpdateSyncNotificationEnable, &YVPreferences::setUpdateSyncNotificationEnable);
}
void YVPreferences::setUpdateSyncNotificationEnable(bool enabled)
{
    YVUserDefaults::setObject(Key::UpdateSyncNotificationEnable, enabled);
}

bool YVPreferences::isDeleteAlertEnable()
{
    return switchWithWrittenDefault(Key::DeleteAlertEnable, &YVPreferences::setDeleteAlertEnable);
}
void YVPreferences::setDeleteAlertEnable(bool enabled)
{
    YVUserDefaults::setObject(Key::DeleteAlertEnable, enabled);
}

double YVPreferences::getCallStatsAPITime()
{
    return YVUserDefaults::doubleForKey(Key::CallStatsTimeStamp);
}
void YVPreferences::setCallStatsAPITime(double seconds)
{
    YVUserDefaults::setObject(Key::CallStatsTimeStamp, seconds);
}

std::string YVPreferences::getClientKey()
{
    // The value made below is only a candidate until the locked step has confirmed that no other
    // reader stored one first.
    if (auto key = YVUserDefaults::stringForKey(Key::ClientKey))
        return *key;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before multiplying, so the nanosecond count does not depend on the width of time_t:
    // 12 s and 345 ns give 12000000345.
    const unsigned long long ticks =
        static_cast<unsigned long long>(now.tv_sec) * 1000000000ULL + static_cast<unsigned long long>(now.tv_nsec);
    std::string created = std::to_string(ticks);
    // Two first readers must agree: the key is made inside the locked step, only when still absent.
    YVUserDefaults::update([&](nlohmann::json& values) {
        // An existing string replaces the candidate, and returning false leaves the stored values
        // as they are. A value of another type counts as absent and is overwritten.
        if (auto existing = values.find(Key::ClientKey); existing != values.end() && existing->is_string()) {
            created = existing->get<std::string>();
            return false;
        }
        values[Key::ClientKey] = created;
        return true;
    });
    return created;
}

bool YVPreferences::isFolderLocalizedUpdateNeeded(const std::string& englishStringsPath)
{
    std::string bytes;
    // This failure and the decoding failure below leave the stored hash alone, so changed names
    // are still noticed by a later call that can read the file.
    if (platform::FileStatus status = platform::readWholeFile(englishStringsPath, bytes, 1u << 20); !status) {
        YVLogError(YVLogCategoryLocalPlist, "folder names unreadable: {}", status.message);
        return false;
    }
    const std::optional<std::string> text = decodeUtf16(bytes);
    if (!text) {
        YVLogError(YVLogCategoryLocalPlist, "folder names are not UTF-16: {}", englishStringsPath);
        return false;
    }
    return isFolderLocalizedTextChanged(*text);
}

bool YVPreferences::isFolderLocalizedTextChanged(const std::string& englishStrings)
{
    const std::string hash = YVStringAdditions::stringBySHA256(englishStrings);
    // An empty optional never equals a string, so the first call, with no hash stored yet, reports
    // a change.
    if (YVUserDefaults::stringForKey(Key::LocalizedHash) == hash)
        return false;
    // The hash is stored before the caller has acted. A second call with the same text answers
    // false, so the caller must do its update on the first true.
    YVUserDefaults::setObject(Key::LocalizedHash, hash);
    return true;
}

bool YVPreferences::existInUserDefaults(const std::string& key)
{
    return YVUserDefaults::hasKey(key);
}
// ==== Login names ==================================================================================

std::string YVPreferences::lastUsername()
{
    return YVUserDefaults::stringForKey(Key::LastUsername).value_or("");
}

std::vector<std::string> YVPreferences::recentUsernames()
{
    std::vector<std::string> names;
    const nlohmann::json stored = YVUserDefaults::objectForKey(Key::RecentUsernames);
    if (stored.is_array()) {
        // Entries that are not strings are skipped, since get() would throw on them.
        for (const auto& name : stored) {
            if (name.is_string())
                names.push_back(name.get<std::string>());
        }
    }
    // Sorting is done on reading, because addUsername() stores the newest name last whatever its
    // place in the alphabet.
    sortLocalized(names);
    return names;
}

void YVPreferences::addUsername(const std::string& username)
{
    if (username.empty())
        return;
    const std::vector<std::string> old = recentUsernames();
    std::vector<std::string> names;
    // Leaving the name out here and adding it once below avoids a second copy when a known user
    // logs in again: a, b, c plus b becomes a, c, b, and nobody is dropped.
    for (const std::string& name : old) {
        if (name != username)
            names.push_back(name);
    }
    names.push_back(username);
    if (names.size() > kRecentNameCount) {
        // The cut is at the front and the new name is last, so the user who just logged in is
        // kept: a, b, c plus d loses a and leaves b, c, d.
        names.erase(names.begin(), names.end() - static_cast<std::ptrdiff_t>(kRecentNameCount));
        // Comparing the whole old list also covers a stored list that was longer than the limit.
        // The null error argument means a failed deletion is not reported here, and the login is
        // recorded all the same.
        for (const std::string& name : old) {
            if (std::find(names.begin(), names.end(), name) == names.end())
                JXKeychain::deletePasswordForUsername(name, kKeychainDomain, nullptr);
        }
    }
    YVUserDefaults::update([&](nlohmann::json& values) {
        values[Key::RecentUsernames] = names;
        values[Key::LastUsername] = username;
        return true;
    });
    // This comes after the update because the migration works for the last login name, which must
    // already be the new one.
    migrateUserConfig();
}

bool YVPreferences::setPassword(const std::string& password, const std::string& username, const std::string& domain,
                                YVError* error)
{
    return JXKeychain::setPassword(password, username, domain, error);
}
