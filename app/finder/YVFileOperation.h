#pragma once

// Folder creation inside the sync root. Every folder created here gets the bookkeeping the rest of the
// system expects: the sync root and its root folders their translated names and the root-folder flag,
// the direct children of the group, shared-drive and shared root folders their display-name strings
// file and the root-folder flag, and every created folder the placeholder-target flag. Class
// operations; any thread.

#include <string_view>

// The image shown as the icon of the "Shared folder.localized" root folder.
inline constexpr std::string_view YVSharedFolderIconName = "mac_shared.icns";

class YVFileOperation
{
public:
    // YES when the folder exists or was created with its missing parents; NO for an empty path.
    static bool createDirectory(std::string_view path);
    // Writes the translated names of the sync root and its root folders into the folder's ".localized"
    // sub-folder ("en.strings", "zh_CN.strings", ...); files already there are kept.
    static void copyFolderLocalized(std::string_view folderPath);
    // YES when the path ends with "Shared folder.localized".
    static bool isShareFolder(std::string_view path);
    // Shows the named image as the folder's icon in the file manager (logged when it cannot).
    static void setFolderImage(std::string_view imageName, std::string_view FolderPath);

    // Creates the folder and its missing ancestors inside the sync root, each with its bookkeeping.
    // YES when the folder exists afterwards; NO for empty paths, a folder outside the sync root or a
    // path with "." or ".." components, or when creation fails (folders made before stay).
    static bool createDirectoryAndIcon(std::string_view folderPath, std::string_view rootPath);
    // The bookkeeping of a folder that was just created.
    static void attachLocalizedSource(std::string_view folderPath, std::string_view rootpath);
    // YES for the sync root itself (ignoring case) and for paths one component deeper.
    static bool isMyDriveSpecialRootfolder(std::string_view path, std::string_view rootpath);
    // YES for paths two components deeper than the sync root, outside "My Drive.localized".
    static bool isMyDriveSpecialSubRootfolder(std::string_view path, std::string_view rootpath);
};
