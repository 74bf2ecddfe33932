#pragma once

namespace enginetest {

// The four root folders of the sync root as the engine's tests name them on disk.
inline constexpr const char* kMyDrive = "My Drive.localized";
inline constexpr const char* kShared = "Shared folder.localized";
inline constexpr const char* kGroup = "Group Folder.localized";
inline constexpr const char* kPublic = "Shared Drive.localized";

} // namespace enginetest
