#pragma once

#include <string>

// The folder of unfinished downloads at the top of the sync root: on the sync root's own file system, so the
// finished file replaces the local one with a rename; a dot name is never synced. What is left there when the
// program starts (a download cut off by a crash or kill -9) belongs to no task and is removed, but for the
// files of an interrupted download that the resume list names: that download goes on from them.
namespace YVUnfinishedDownloads {

inline constexpr const char* kFolderName = ".yvdownloads";

// Removes the files of the sync root's download folder that the resume list does not name; the count removed.
// Call before any task runs.
int removeLeftovers(const std::string& syncRoot);

} // namespace YVUnfinishedDownloads
