#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct YVError;

// The single access point to the application's settings. Values that do not depend on the drive user
// live in the user defaults (YVUserDefaults); the logged-in user's values live in "config.plist" in the
// per-user folder, which is read whole on every read and replaced whole (atomically, under a lock) on
// every write. An absent key reads as its default; no operation fails towards its caller, failures are
// logged. All operations are class operations, safe on any thread. Key names: YVPreferencesKeys.h.
class YVPreferences
{
public:
    // ---- Start-up --------------------------------------------------------------------------------
    // The first-run defaults, called once at start-up: "UploadNotiEnable" = YES when absent, and the
    // login item registered when "AutoRunInitialized" is absent. Only absent keys are written.
    static void registerFirstRunDefaults();

    // ---- User defaults ---------------------------------------------------------------------------
    static bool isShareFolderUploadNotiEnabled();
    static void setShareFolderUploadNotiEnable(bool enabled);
    static bool isAutoRunEnabled();
    // Adds the application's autostart entry (or removes it) and stores the choice.
    static void setAutoRunEnabled(bool enabled);
    static std::optional<std::string> getDomainID();
    static void setDomainID(const std::string& domainID);
    // The logged-in user's numeric id; it names the per-user folder.
    static std::optional<std::string> getUserIDNum();
    static void setUserIDNum(const std::string& userIDNum);
    static bool isAutoKickOutEnabled();
    static void setAutoKickOutEnabled(bool enabled);
    static bool isDockHideEnabled();
    static void setDockHideEnabled(bool enabled);
    // These three answer YES and store YES the first time they are read.
    static bool isLockNotificationEnable();
    static void setLockNotificationEnable(bool enabled);
    static bool isUpdateSyncNotificationEnable();
    static void setUpdateSyncNotificationEnable(bool enabled);
    static bool isDeleteAlertEnable();
    static void setDeleteAlertEnable(bool enabled);
    // Seconds since 1970 of the last install-statistics call; 0 when never.
    static double getCallStatsAPITime();
    static void setCallStatsAPITime(double seconds);
    // The decimal client key, made from the monotonic clock on first read and kept.
    static std::string getClientKey();
    // YES when the English folder-name strings file (UTF-16, byte-order mark honoured) hashes
    // differently from the last time; the new hash is stored. NO when the file cannot be read.
    static bool isFolderLocalizedUpdateNeeded(const std::string& englishStringsPath);
    // The same for the table's text itself (the application's own resource).
    static bool isFolderLocalizedTextChanged(const std::string& englishStrings);
    static bool existInUserDefaults(const std::string& key);

    // ---- Per-user configuration file -------------------------------------------------------------
    // The whole file as a JSON object; empty when missing or unreadable.
    static nlohmann::json getCurrentUserConfig();
    // The per-user folder + "/config.plist"; empty while no valid user id is known.
    static std::string userConfigPath();
    // Stores one key; a null value removes it. The other keys stay.
    static void setUserConfigForKey(const std::string& key, const nlohmann::json& value);
    static bool isAutoLoginEnabled();
    static void setAutoLoginEnabled(bool enabled);
    static bool isAutoRelaunchEnabled();
    static void setAutoRelaunchEnabled(bool enabled);
    // The administrator allows automatic login; YES when absent.
    static bool isSupportAutoLogin();
    static void setIsSupportAutoLogin(bool supported);
    // YES unless the stored marker is 14, that is until setBaseTimeSyncFlag() ran for this user.
    static bool getBaseTimeIsNeedClear();
    static void setBaseTimeSyncFlag();
    // YES when the drive or the placeholder mode has been used.
    static bool isUsedDrive();
    static void setUsedDrive(bool used);
    static bool isUsedHybrid();
    static void setUsedHybrid(bool used);
    static bool isAlreadyMigrationPersonalFiles();
    static void setMigrationPersonalFilesFlag(bool migrated);
    // Days after which the storage saver frees files; 0 when unset.
    static int32_t storageSenseTime();
    static void setStorageSenseTime(int32_t days);
    // Creates the last user's configuration file from the legacy per-user keys of the user defaults,
    // once: nothing happens when the file exists. The legacy keys are removed only after the file was
    // written; when the write fails they stay and the migration runs again next time.
    static void migrateUserConfig();

    // ---- Folders ---------------------------------------------------------------------------------
    // The log root, "$XDG_DATA_HOME/Zunder/PemraDrive_Log.localized".
    static std::string newLogDirectory();
    // The per-user folder, log root + "/" + "UserIDNum"; empty while no valid user id is known. It
    // holds the user's database, local log, name maps and "config.plist"; nothing here creates it.
    static std::string newPersonalLogDirectory();

    // ---- Sync root and fixed paths ---------------------------------------------------------------
    // Stores the sync root; an empty path is ignored.
    static void setUrlFormatRootDirectory(const std::string& path);
    static std::optional<std::string> getUrlFormatRootDirectory();
    // The sync root, or an empty string.
    static std::string getLocationSyncRootPath();
    static void removeUrlFormatRootDirectory();
    // "PemraDrive" when the sync root's last component is exactly that, else "Kalto Pemra Drive".
    static std::string getLocationRootName();
    // Sync root + "/Shared folder.localized" (plain concatenation).
    static std::string getShareFolderRootDirectory();
    // Sync root joined as a path with "Group Folder.localized" / "Shared Drive.localized".
    static std::string getGroupFolderRootDirectory();
    static std::string getPublicFolderRootDirectory();
    static std::string fixedLocationRootName();
    static std::string getOldLocationRootName();
    // The suggested sync root: the user's Downloads folder + "/Kalto Pemra Drive".
    static std::string defaultYorviRootDirectory();
    // Log root + "/" + the database user id (else "UserIDNum"); nothing when neither is known.
    static std::optional<std::string> getDataBaseDirectory();
    // The database user id, a process-wide value that the per-user database facade sets when it is
    // created for a user; empty at start.
    static void setDataBaseUserId(const std::string& userId);
    static std::string dataBaseUserId();
    // Documents + "/PemraDrive_Log.localized/Sync Log", and that + "/" + "LastUsername".
    static std::string oldLogDirectory();
    static std::string oldPersonalLogDirectory();
    // Section "YORVI_COMMON", key "IS_ALPHA_VERSION" of the user's developer configuration file,
    // which is created (empty) when missing. NO by default.
    static bool isAlphaVersion();

    // ---- Download resume list --------------------------------------------------------------------
    // Downloads from this size on are worth continuing after an interruption; smaller ones are quicker
    // fetched again than listed.
    static constexpr std::int64_t kResumableDownloadSize = 4LL * 1024 * 1024;
    // Appends [resource key, temporary path] unless the key is listed.
    static void addResumeInfo(const std::string& tempPath, const std::string& resourceKey);
    static void removeResumeInfo(const std::string& resourceKey);
    // Deletes the listed temporary files and empties the list. Only regular files of this user that
    // lie directly in the system's temporary folder ($TMPDIR, else /tmp), where downloads put them,
    // are deleted; any other listed path is left on disk (and logged), its entry dropped all the same.
    static void resetResumeInfo();
    // The temporary path of the key, or an empty string.
    static std::string getTempPath(const std::string& resourceKey);
    static bool isResourceKeyExist(const std::string& resourceKey);
    // The listed keys as one read, for a caller that asks about many keys at once.
    static std::vector<std::string> resumeKeys();

    // ---- Upload addresses ------------------------------------------------------------------------
    // Local path -> upload address, or null when never stored.
    static nlohmann::json uploadingInformations();
    static std::optional<std::string> uploadUrlForFile(const std::string& path);
    // Nothing when the address or the path is empty.
    static void saveUploadUrl(const std::string& url, const std::string& forFile);
    static void deleteUploadUrlForFile(const std::string& path);
    // Drops the entries whose path no longer exists.
    static void clearDirtyUploadUrls();

    // ---- Read-notice lists -----------------------------------------------------------------------
    static std::optional<std::string> getUserNoticeList();
    // In "config.plist" when it exists, else under LastUsername + "-ReadNoticeListKey" of the user
    // defaults (moved into the file by migrateUserConfig()).
    static void saveUserNoticeList(const std::string& text);
    static std::optional<std::string> getCommonNoticeList();
    static void saveCommonNoticeList(const std::string& text);

    // ---- Login names -----------------------------------------------------------------------------
    // The last login name, or an empty string.
    static std::string lastUsername();
    // At most three names, sorted by the user's locale.
    static std::vector<std::string> recentUsernames();
    // Records a login: the name joins the recent names (the sorted first of the others drops out when
    // there would be four, and loses its keyring item), becomes the last login name, and the user's
    // legacy settings are migrated. An empty name changes nothing.
    static void addUsername(const std::string& username);
    static bool setPassword(const std::string& password, const std::string& username, const std::string& domain,
                            YVError* error);
};
