#include "platform/filemanager/FolderIcon.h"

namespace platform::filemanager {

FolderIconResult setFolderIcon(const std::string& /*folderPath*/, const std::string& /*imageName*/)
{
    // No file-manager integration yet: the folder keeps the icon of its theme.
    return {false, "no file-manager integration sets folder icons yet"};
}

} // namespace platform::filemanager
