#include "app/foundation/YVPreferences.h"

#include "app/foundation/FileUtil.h"
#include "app/foundation/JXKeychain.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVPreferencesKeys.h"
#include "app/foundation/YVStringAdditions.h"
#include "app/foundation/YVSyncRootLayout.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/localfolder/SystemExtensionSupports.h"
#include "app/logging/YVLog.h"
#include "platform/core/NoDestructor.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/Autostart.h"
#include "platform/files/DeveloperFolder.h"
#include "platform/files/SettingsFile.h"
#include "platform/files/XdgPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

namespace Key = YVPreferencesKey;

namespace {

constexpr const char* kLogRootName = "PemraDrive_Log.localized";
constexpr const char* kUserConfigFileName = "config.plist";
constexpr const char* kFixedRootName = "Kalto Pemra Drive";
constexpr const char* kOldRootName = "PemraDrive";
constexpr const char* kOldLogFolder = "PemraDrive_Log.localized/Sync Log";
constexpr const char* kAppName = "Yorvi Sync";
constexpr const char* kKeychainDomain = "yorvi";
constexpr size_t kRecentNameCount = 3;
constexpr int64_t kBaseTimeClearedMarker = 14;

// ---- small value helpers --------------------------------------------------------------------------

std::optional<std::string> stringValue(const nlohmann::json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    return std::nullopt;
}

nlohmann::json lookup(const nlohmann::json& dictionary, const std::string& key)
{
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? nlohmann::json() : *found;
}

// Compact JSON of settings for a log line. Settings files may hold texts that are not UTF-8, which plain
// JSON text cannot carry: those bytes are written as U+FFFD instead of failing the caller.
std::string logText(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Ids and names that become path components must be one plain component.
bool isSafeComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool pathExists(const std::string& path)
{
    struct stat info
    {
    };
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// ---- per-user configuration file ------------------------------------------------------------------

nlohmann::json readUserConfig()
{
    const std::string path = YVPreferences::userConfigPath();
    nlohmann::json dictionary;
    // A corrupt file reads as the defaults; it is kept beside as a copy and replaced whole.
    const platform::FileStatus status = platform::SettingsFile(path).readRepairing(dictionary);
    if (!status) {
        YVLogInfo(YVLogCategoryLocalPlist, "user config data is empty. user config path {}", path);
        if (status.error != ENOENT)
            YVLogError(YVLogCategoryLocalPlist, "user config unreadable, reading defaults: {}", status.message);
    }
    return dictionary;
}

bool userConfigBool(const char* key, bool fallback)
{
    return YVUserDefaults::boolValue(lookup(readUserConfig(), key), fallback);
}

// ---- user defaults --------------------------------------------------------------------------------

// The three switches that store their default the first time they are read.
bool switchWithWrittenDefault(const char* key, void (*setter)(bool))
{
    if (YVPreferences::existInUserDefaults(key))
        return YVUserDefaults::boolForKey(key);
    setter(true);
    return true;
}

std::string executablePath()
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string{};
}

// ---- localized names hash -------------------------------------------------------------------------

// UTF-16 bytes (byte-order mark honoured, big-endian without one) as UTF-8; nothing when malformed.
std::optional<std::string> decodeUtf16(const std::string& bytes)
{
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    bool littleEndian = false;
    size_t start = 0;
    if (bytes.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(bytes[0]);
        const auto b1 = static_cast<unsigned char>(bytes[1]);
        if (b0 == 0xFF && b1 == 0xFE) {
            littleEndian = true;
            start = 2;
        } else if (b0 == 0xFE && b1 == 0xFF) {
            start = 2;
        }
    }
    std::u16string units;
    for (size_t i = start; i + 1 < bytes.size(); i += 2) {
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
    if (U_FAILURE(status) || !collator) {
        std::sort(names.begin(), names.end());
        return;
    }
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        UErrorCode compareStatus = U_ZERO_ERROR;
        return collator->compareUTF8(a, b, compareStatus) == UCOL_LESS;
    });
}

// ---- download resume list -------------------------------------------------------------------------

std::string systemTempDir()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp");
}

std::string realPathOf(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string{};
}

// A listed temporary file may be deleted only when it is a regular file of this user that lies directly
// in the temporary folder downloads use: the list is data on disk and must not steer deletions elsewhere.
bool isDeletableTempFile(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    const auto slash = path.find_last_of('/');
    const std::string name = path.substr(slash + 1);
    if (!isSafeComponent(name))
        return false;
    const std::string folder = realPathOf(slash == 0 ? "/" : path.substr(0, slash));
    if (folder.empty() || folder != realPathOf(systemTempDir()))
        return false;
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid();
}

bool isResumeEntry(const nlohmann::json& entry)
{
    return entry.is_array() && entry.size() == 2 && entry[0].is_string() && entry[1].is_string();
}

nlohmann::json resumeList()
{
    return YVUserDefaults::objectForKey(Key::DownloadInfoKey);
}

// ---- database user id -----------------------------------------------------------------------------

struct DataBaseUser
{
    std::mutex mutex;
    std::string id;
};

// Never destroyed: the database's writer asks for it until the process ends.
DataBaseUser& dataBaseUser()
{
    static platform::NoDestructor<DataBaseUser> instance;
    return *instance;
}

} // namespace

// ==== Start-up =====================================================================================

void YVPreferences::registerFirstRunDefaults()
{
    if (!YVUserDefaults::hasKey(Key::UploadNotiEnable))
        YVUserDefaults::setObject(Key::UploadNotiEnable, true);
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
    if (auto key = YVUserDefaults::stringForKey(Key::ClientKey))
        return *key;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const unsigned long long ticks =
        static_cast<unsigned long long>(now.tv_sec) * 1000000000ULL + static_cast<unsigned long long>(now.tv_nsec);
    std::string created = std::to_string(ticks);
    // Two first readers must agree: the key is made inside the locked step, only when still absent.
    YVUserDefaults::update([&](nlohmann::json& values) {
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
    if (platform::FileStatus status = platform::readWholeFile(englishStringsPath, bytes, 1u << 20); !status) {
        YVLogError(YVLogCategoryLocalPlist, "folder names unreadable: {}", status.message);
        return false;
    }
    const std::optional<std::string> text = decodeUtf16(bytes);
    if (!text) {
        YVLogError(YVLogCategoryLocalPlist, "folder names are not UTF-16: {}", englishStringsPath);
        return false;
    }
    const std::string hash = YVStringAdditions::stringBySHA256(*text);
    if (YVUserDefaults::stringForKey(Key::LocalizedHash) == hash)
        return false;
    YVUserDefaults::setObject(Key::LocalizedHash, hash);
    return true;
}

bool YVPreferences::existInUserDefaults(const std::string& key)
{
    return YVUserDefaults::hasKey(key);
}

// ==== Per-user configuration file ==================================================================

nlohmann::json YVPreferences::getCurrentUserConfig()
{
    return readUserConfig();
}

std::string YVPreferences::userConfigPath()
{
    const std::string folder = newPersonalLogDirectory();
    return folder.empty() ? std::string{} : folder + "/" + kUserConfigFileName;
}

void YVPreferences::setUserConfigForKey(const std::string& key, const nlohmann::json& value)
{
    const std::string path = userConfigPath();
    // The per-user folder is shared with the log, which makes it once installed; the configuration may need
    // it first.
    if (!path.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    }
    const platform::FileStatus status = platform::SettingsFile(path).update([&](nlohmann::json& dictionary) {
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
    return userConfigBool(Key::IsShowAutoLogin, true);
}
void YVPreferences::setIsSupportAutoLogin(bool supported)
{
    setUserConfigForKey(Key::IsShowAutoLogin, supported);
}

bool YVPreferences::getBaseTimeIsNeedClear()
{
    const nlohmann::json value = lookup(readUserConfig(), Key::BasetimeIsNeedClear);
    return !(value.is_number() && value.get<double>() == kBaseTimeClearedMarker);
}
void YVPreferences::setBaseTimeSyncFlag()
{
    setUserConfigForKey(Key::BasetimeIsNeedClear, kBaseTimeClearedMarker);
}

bool YVPreferences::isUsedDrive()
{
    const nlohmann::json config = readUserConfig();
    return YVUserDefaults::boolValue(lookup(config, Key::YorviIsFirstUsedKey), false) ||
           YVUserDefaults::boolValue(lookup(config, Key::HybridDriveIsFirstUsedKey), false);
}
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

int32_t YVPreferences::storageSenseTime()
{
    const nlohmann::json value = lookup(readUserConfig(), Key::StorageSenseTimeKey);
    // The stored number's 32-bit value, as a narrowing read of the number would give it; a number outside
    // the 64-bit range is no value.
    return static_cast<int32_t>(YVUserDefaults::integerValue(value).value_or(0));
}
void YVPreferences::setStorageSenseTime(int32_t days)
{
    setUserConfigForKey(Key::StorageSenseTimeKey, days);
}

void YVPreferences::migrateUserConfig()
{
    const std::string path = userConfigPath();
    if (path.empty() || pathExists(path))
        return;
    const std::string user = lastUsername();
    if (user.empty())
        return;

    struct Legacy
    {
        const char* newKey;
        std::string legacyKey;
    };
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
    nlohmann::json migrated = nlohmann::json::object();
    std::vector<std::string> moved;
    for (const Legacy& row : rows) {
        nlohmann::json value = YVUserDefaults::objectForKey(row.legacyKey);
        if (value.is_null())
            continue;
        migrated[row.newKey] = std::move(value);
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
        return;
    }
    // Only now that the file holds them may the legacy keys go.
    YVUserDefaults::update([&](nlohmann::json& values) {
        for (const std::string& key : moved)
            values.erase(key);
        return !moved.empty();
    });
    YVLogInfo(YVLogCategoryLocalPlist, "migrate userconfig plist success");
    YVLogLocal(YVLogCategoryLocalPlist, "get userconfig {}", logText(readUserConfig()));
}

// ==== Folders ======================================================================================

std::string YVPreferences::newLogDirectory()
{
    const std::string folder = platform::developer::userFolder();
    return folder.empty() ? std::string{} : folder + "/" + kLogRootName;
}

std::string YVPreferences::newPersonalLogDirectory()
{
    const std::optional<std::string> user = getUserIDNum();
    if (!user)
        return {};
    if (!isSafeComponent(*user)) {
        YVLogError(YVLogCategoryLocalPlist, "user id is not a folder name; no per-user folder");
        return {};
    }
    const std::string root = newLogDirectory();
    return root.empty() ? std::string{} : root + "/" + *user;
}

// ==== Sync root and fixed paths ====================================================================

void YVPreferences::setUrlFormatRootDirectory(const std::string& path)
{
    if (path.empty())
        return;
    setUserConfigForKey(Key::URLFormat, path);
}

std::optional<std::string> YVPreferences::getUrlFormatRootDirectory()
{
    return stringValue(lookup(readUserConfig(), Key::URLFormat));
}

std::string YVPreferences::getLocationSyncRootPath()
{
    return getUrlFormatRootDirectory().value_or(std::string{});
}

void YVPreferences::removeUrlFormatRootDirectory()
{
    setUserConfigForKey(Key::URLFormat, nullptr);
}

std::string YVPreferences::getLocationRootName()
{
    std::string path = getLocationSyncRootPath();
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    const std::string last = path.substr(path.find_last_of('/') + 1);
    return last == kOldRootName ? kOldRootName : kFixedRootName;
}

std::string YVPreferences::getShareFolderRootDirectory()
{
    return getLocationSyncRootPath() + "/" + std::string(YVSharedFolderName);
}

std::string YVPreferences::getGroupFolderRootDirectory()
{
    return YVPathText::appendingPathComponent(getLocationSyncRootPath(), std::string(YVGroupFolderName));
}

std::string YVPreferences::getPublicFolderRootDirectory()
{
    return YVPathText::appendingPathComponent(getLocationSyncRootPath(), std::string(YVPublicFolderName));
}

std::string YVPreferences::fixedLocationRootName()
{
    return kFixedRootName;
}
std::string YVPreferences::getOldLocationRootName()
{
    return kOldRootName;
}

std::string YVPreferences::defaultYorviRootDirectory()
{
    const std::string downloads = platform::xdg::downloadsDir();
    return YVPathText::appendingPathComponent(downloads.empty() ? std::string("/") : downloads, kFixedRootName);
}

std::optional<std::string> YVPreferences::getDataBaseDirectory()
{
    std::string user = dataBaseUserId();
    if (user.empty())
        user = getUserIDNum().value_or(std::string{});
    if (user.empty())
        return std::nullopt;
    if (!isSafeComponent(user)) {
        YVLogError(YVLogCategoryLocalPlist, "user id is not a folder name; no database folder");
        return std::nullopt;
    }
    const std::string root = newLogDirectory();
    if (root.empty())
        return std::nullopt;
    return root + "/" + user;
}

void YVPreferences::setDataBaseUserId(const std::string& userId)
{
    DataBaseUser& user = dataBaseUser();
    std::lock_guard<std::mutex> guard(user.mutex);
    user.id = userId;
}

std::string YVPreferences::dataBaseUserId()
{
    DataBaseUser& user = dataBaseUser();
    std::lock_guard<std::mutex> guard(user.mutex);
    return user.id;
}

std::string YVPreferences::oldLogDirectory()
{
    const std::string documents = platform::xdg::documentsDir();
    return documents.empty() ? std::string{} : documents + "/" + kOldLogFolder;
}

std::string YVPreferences::oldPersonalLogDirectory()
{
    const std::string user = lastUsername();
    const std::string root = oldLogDirectory();
    if (root.empty() || !isSafeComponent(user))
        return {};
    return root + "/" + user;
}

bool YVPreferences::isAlphaVersion()
{
    const std::string path = FileUtil::GetConfigFilePath();
    if (!FileUtil::IsFileExist(path))
        FileUtil::ForceFile(path);
    CIni ini;
    ini.SetFile(path);
    return ini.GetBool("YORVI_COMMON", "IS_ALPHA_VERSION", false);
}

// ==== Download resume list =========================================================================

void YVPreferences::addResumeInfo(const std::string& tempPath, const std::string& resourceKey)
{
    YVUserDefaults::update([&](nlohmann::json& values) {
        nlohmann::json& list = values[Key::DownloadInfoKey];
        if (!list.is_array())
            list = nlohmann::json::array();
        for (const auto& entry : list) {
            if (isResumeEntry(entry) && entry[0] == resourceKey)
                return false;
        }
        list.push_back(nlohmann::json::array({resourceKey, tempPath}));
        return true;
    });
}

void YVPreferences::removeResumeInfo(const std::string& resourceKey)
{
    // Every finished download calls this: the file is replaced (and synced) only when something changed.
    YVUserDefaults::update([&](nlohmann::json& values) {
        auto found = values.find(Key::DownloadInfoKey);
        if (found == values.end())
            return false;
        if (!found->is_array()) {
            values.erase(found);
            return true;
        }
        auto& list = *found;
        const auto match = std::find_if(list.begin(), list.end(), [&](const nlohmann::json& entry) {
            return isResumeEntry(entry) && entry[0] == resourceKey;
        });
        if (match == list.end())
            return false;
        list.erase(match);
        return true;
    });
}

void YVPreferences::resetResumeInfo()
{
    const nlohmann::json list = resumeList();
    if (list.is_array()) {
        for (const auto& entry : list) {
            if (!entry.is_array() || entry.empty() || !entry.back().is_string())
                continue;
            const std::string path = entry.back().get<std::string>();
            if (!isDeletableTempFile(path)) {
                YVLogWarn(YVLogCategoryFileDownload, "resume file left in place, not a download temp file: {}", path);
                continue;
            }
            if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                YVLogWarn(YVLogCategoryFileDownload, "resume file not deleted: {} ({})", path, errno);
        }
    }
    YVUserDefaults::setObject(Key::DownloadInfoKey, nlohmann::json::array());
}

std::string YVPreferences::getTempPath(const std::string& resourceKey)
{
    const nlohmann::json list = resumeList();
    if (list.is_array()) {
        for (const auto& entry : list) {
            if (isResumeEntry(entry) && entry[0] == resourceKey)
                return entry[1].get<std::string>();
        }
    }
    return {};
}

bool YVPreferences::isResourceKeyExist(const std::string& resourceKey)
{
    const nlohmann::json list = resumeList();
    if (!list.is_array())
        return false;
    return std::any_of(list.begin(), list.end(),
                       [&](const nlohmann::json& entry) { return isResumeEntry(entry) && entry[0] == resourceKey; });
}

// ==== Upload addresses =============================================================================

namespace {

// The map of upload addresses changes in one locked read-modify-write of the user's file: uploads that
// finish together, in this process or another, keep each other's entries.
void changeUploadingInformations(const std::function<void(nlohmann::json&)>& change)
{
    const std::string path = YVPreferences::userConfigPath();
    const platform::FileStatus status = platform::SettingsFile(path).update([&](nlohmann::json& dictionary) {
        const auto found = dictionary.find(Key::UploadingInformationsKey);
        nlohmann::json informations =
            found != dictionary.end() && found->is_object() ? *found : nlohmann::json::object();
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
    nlohmann::json value = lookup(readUserConfig(), Key::UploadingInformationsKey);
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
    changeUploadingInformations([&](nlohmann::json& informations) { informations[forFile] = url; });
}

void YVPreferences::deleteUploadUrlForFile(const std::string& path)
{
    if (path.empty())
        return;
    changeUploadingInformations([&](nlohmann::json& informations) { informations.erase(path); });
}

void YVPreferences::clearDirtyUploadUrls()
{
    changeUploadingInformations([](nlohmann::json& informations) {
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
    return stringValue(lookup(readUserConfig(), Key::ReadNoticeListKey));
}

void YVPreferences::saveUserNoticeList(const std::string& text)
{
    if (pathExists(userConfigPath())) {
        setUserConfigForKey(Key::ReadNoticeListKey, text);
        return;
    }
    YVUserDefaults::setObject(lastUsername() + "-" + Key::ReadNoticeListKey, text);
}

std::optional<std::string> YVPreferences::getCommonNoticeList()
{
    return YVUserDefaults::stringForKey(std::string("-") + Key::ReadNoticeListKey);
}

void YVPreferences::saveCommonNoticeList(const std::string& text)
{
    YVUserDefaults::setObject(std::string("-") + Key::ReadNoticeListKey, text);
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
        for (const auto& name : stored) {
            if (name.is_string())
                names.push_back(name.get<std::string>());
        }
    }
    sortLocalized(names);
    return names;
}

void YVPreferences::addUsername(const std::string& username)
{
    if (username.empty())
        return;
    const std::vector<std::string> old = recentUsernames();
    std::vector<std::string> names;
    for (const std::string& name : old) {
        if (name != username)
            names.push_back(name);
    }
    names.push_back(username);
    if (names.size() > kRecentNameCount) {
        names.erase(names.begin(), names.end() - static_cast<std::ptrdiff_t>(kRecentNameCount));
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
    migrateUserConfig();
}

bool YVPreferences::setPassword(const std::string& password, const std::string& username, const std::string& domain,
                                YVError* error)
{
    return JXKeychain::setPassword(password, username, domain, error);
}
