#pragma once

#include <string>

namespace platform::filemanager {

struct FolderIconResult
{
    bool applied = false;
    // Why the icon was not set, for the caller's log line.
    std::string reason;
};

// Shows the named image of the application's resources as the folder's icon in the file manager.
// Nothing is changed on disk when the file manager cannot be told.
FolderIconResult setFolderIcon(const std::string& folderPath, const std::string& imageName);

} // namespace platform::filemanager
