#pragma once

// Every settings key of the application, in one place so that no key is used twice. Keys of the user
// defaults and keys of the per-user "config.plist" are listed apart.
namespace YVPreferencesKey {

// User defaults.
inline constexpr const char* UploadNotiEnable = "UploadNotiEnable";
inline constexpr const char* AutoRunInitialized = "AutoRunInitialized";
inline constexpr const char* DomainID = "DomainID";
inline constexpr const char* UserIDNum = "UserIDNum";
inline constexpr const char* LastUsername = "LastUsername";
inline constexpr const char* RecentUsernames = "RecentUsernames";
inline constexpr const char* AutoKickOutEnabled = "AutoKickOutEnabled";
inline constexpr const char* DockHideEnabled = "DockHideEnabled";
inline constexpr const char* LockNotificationEnable = "LockNotificationEnable";
inline constexpr const char* UpdateSyncNotificationEnable = "kUpdateSyncNotificationEnable";
inline constexpr const char* DeleteAlertEnable = "kDeleteAlertEnable";
inline constexpr const char* CallStatsTimeStamp = "CallStatsTimeStamp";
inline constexpr const char* ClientKey = "yorviClientKey";
inline constexpr const char* LocalizedHash = "LocalizedHash";
inline constexpr const char* DownloadInfoKey = "DownloadInfoKey";
// Joined with "-": "-" + this is the common read-notice list, LastUsername + "-" + this a user's list
// before the user has a configuration file; alone it is the key in "config.plist".
inline constexpr const char* ReadNoticeListKey = "ReadNoticeListKey";

// Keys other components keep in the same user defaults.
inline constexpr const char* PemraLoginStyle = "pemraLoginStyle";
inline constexpr const char* PemraPhoneNumber = "pemraPhoneNumber";
inline constexpr const char* CountryCodeView = "countryCodeView";
// Suffix of the database user name: "<name>.dbUpgradeVersion".
inline constexpr const char* DbUpgradeVersionSuffix = ".dbUpgradeVersion";
// Suffix of the last login name: "<name>-shareMigrateStep".
inline constexpr const char* ShareMigrateStepSuffix = "-shareMigrateStep";
inline constexpr const char* SystemExtensionAlertPopup = "system extension alert popup";
inline constexpr const char* QOBOpenWebDomain = "kQOBOpenWebDomain";
inline constexpr const char* AppleLanguages = "AppleLanguages";

// Per-user "config.plist".
inline constexpr const char* AutoLoginEnabled = "AutoLoginEnabled";
inline constexpr const char* AutoRelaunchEnable = "AutoRelaunchEnable";
inline constexpr const char* IsShowAutoLogin = "isShowAutoLogin";
inline constexpr const char* URLFormat = "_URLFormat";
inline constexpr const char* BasetimeIsNeedClear = "basetimeIsNeedClear";
inline constexpr const char* YorviIsFirstUsedKey = "YorviIsFirstUsedKey";
inline constexpr const char* HybridDriveIsFirstUsedKey = "YVHybridDriveIsFirstUsedKey";
inline constexpr const char* HybridDrivePersonalFolderMigrationKey = "YVHybridDrivePersonalFolderMigrationKey";
inline constexpr const char* StorageSenseTimeKey = "YVStorageSenseTimeKey";
inline constexpr const char* UploadingInformationsKey = "kUploadingInformationsKey";

} // namespace YVPreferencesKey
