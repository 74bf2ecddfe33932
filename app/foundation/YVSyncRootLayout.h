#pragma once

#include <string_view>

// Names of the sync root's layout. They are the system's own names on disk, ".localized" ending
// included: the database and the server rely on them, so they are never translated or shortened.
inline constexpr std::string_view YVMyDriveFolderName = "My Drive.localized";
inline constexpr std::string_view YVSharedFolderName = "Shared folder.localized";
inline constexpr std::string_view YVGroupFolderName = "Group Folder.localized";
inline constexpr std::string_view YVPublicFolderName = "Shared Drive.localized";

// The ending of folder names that carry translated names, and the sub-folder holding the translations.
inline constexpr std::string_view YVLocalizedSuffix = ".localized";
inline constexpr std::string_view YVLocalizedFolderName = ".localized";
// The translations file of the interface's base language inside that sub-folder.
inline constexpr std::string_view YVEnglishStringsFileName = "en.strings";
