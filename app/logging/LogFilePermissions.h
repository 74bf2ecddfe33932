#pragma once

#include <string>

// Log lines name paths and files of the user: the log folders and day files are the user's alone,
// folders 0700 and files 0600. Folders and files left by earlier runs with wider modes are corrected.
namespace LogFilePermissions {

inline constexpr unsigned kFolderMode = 0700;
inline constexpr unsigned kFileMode = 0600;

// Creates `folder` (and missing parents) when absent, then sets 0700 on it and 0600 on the files in it.
// Failures are left to the log's own opening, which reports them.
void makeFolderPrivate(const std::string& folder);

// Sets 0600 on one log file.
void makeFilePrivate(const std::string& path);

} // namespace LogFilePermissions
