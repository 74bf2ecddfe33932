#pragma once

#include <optional>
#include <string>

namespace platform::filemanager {

struct FolderIconResult
{
    // Set (or removed) in at least one of the file managers' stores.
    bool applied = false;
    // What failed, for the caller's log line; empty when every store took the change.
    std::string reason;
};

// Shows the image file as the folder's icon: GIO's "metadata::custom-icon" (kept by the GVfs metadata
// daemon, read by GNOME Files) and "Icon=" in the folder's ".directory" file (read by KDE's Dolphin). Both
// are needed: neither desktop reads the other's store. The metadata needs a session bus; without one only
// the ".directory" file is written. A file (not a folder) takes the metadata only.
FolderIconResult setFolderIcon(const std::string& folderPath, const std::string& iconPath);

// Removes what setFolderIcon set; other entries of the ".directory" file stay, and the file goes when
// nothing else is left in it.
FolderIconResult removeFolderIcon(const std::string& folderPath);

// Whether the item's ".directory" file already says what setFolderIcon (for none: removeFolderIcon) would
// write there, so that the change needs no write in the folder itself: the metadata lives in the user's
// metadata store. A file has no ".directory" file; a ".directory" file that is not a key file is never current.
bool directoryFileIsCurrent(const std::string& folderPath, const std::optional<std::string>& iconPath);

// The folder's "metadata::custom-icon" as GIO reports it (a file URI), none when unset or unreadable.
std::optional<std::string> customIconMetadata(const std::string& folderPath);

} // namespace platform::filemanager
