#include "app/logging/LogFilePermissions.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

namespace LogFilePermissions {

void makeFolderPrivate(const std::string& folder)
{
    namespace fs = std::filesystem;
    if (folder.empty())
        return;
    std::error_code error;
    const fs::path path(folder);
    if (path.has_parent_path())
        fs::create_directories(path.parent_path(), error);
    // Made with its final mode, so the folder is never open to others, not even for a moment.
    if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST)
        return;
    ::chmod(folder.c_str(), kFolderMode);
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error))
            makeFilePrivate(it->path().string());
}

void makeFilePrivate(const std::string& path)
{
    ::chmod(path.c_str(), kFileMode);
}

} // namespace LogFilePermissions
