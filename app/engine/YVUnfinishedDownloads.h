#pragma once

#include <string>

// The folder of unfinished downloads at the top of the sync root: on the sync root's own file system, so the
// finished file replaces the local one with a rename; a dot name is never synced. What is left there when the
// program starts (a download cut off by a crash or kill -9) belongs to no task and is removed.
namespace YVUnfinishedDownloads {

inline constexpr const char* kFolderName = ".yvdownloads";

// Removes every file in the sync root's download folder; the count removed. Call before any task runs.
int removeLeftovers(const std::string& syncRoot);

} // namespace YVUnfinishedDownloads
