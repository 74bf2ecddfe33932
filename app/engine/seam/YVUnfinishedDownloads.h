#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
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

// The one version of an item a download fetches: its key and the size and date the server gave it.
struct Version
{
    std::string resourceKey;
    std::int64_t size = 0;
    std::optional<std::chrono::system_clock::time_point> date;
};

// The temporary path of a download of that version, the same in every try and every run; a large download's
// is named in the resume list so that what an interrupted try left is continued (and kept at start). The
// files another version of the item left go. Nothing when the download folder cannot be made.
std::optional<std::string> temporaryPathFor(const std::string& syncRoot, const Version& version);

// After a try: a finished download leaves the resume list; a failed one stays in it while its files are there.
void settle(const std::string& resourceKey, const std::string& temporaryPath, bool finished);

// The item is gone from the server, so its download can never go on: its entry leaves the resume list and its
// files the download folder of the sync root.
void forget(const std::string& syncRoot, const std::string& resourceKey);

} // namespace YVUnfinishedDownloads
