#pragma once

// Folder creation inside the sync root. Every folder created here gets the bookkeeping the rest of the
// system expects: the sync root and its root folders their translated names and the root-folder flag,
// the direct children of the group, shared-drive and shared root folders their display-name strings
// file and the root-folder flag, and every created folder the placeholder-target flag. Class
// operations; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The image shown as the icon of the "Shared folder.localized" root folder.
inline constexpr std::string_view YVSharedFolderIconName = "mac_shared.icns";

class YVFileOperation
{
public:
    // YES when the folder exists or was created with its missing parents; NO for an empty path.
    static bool createDirectory(std::string_view path);
    // Writes the translated names of the sync root and its root folders into the folder's ".localized"
    // sub-folder ("en.strings", "zh_CN.strings", ...); files already there are kept, so a refresh removes
    // the sub-folder first.
    static void copyFolderLocalized(std::string_view folderPath);
    // The English names the sync root and its root folders are given (the "en.strings" resource).
    static std::string_view englishFolderNames();
    // Removes the folder's ".localized" sub-folder with everything in it; errors are ignored.
    static void removeFolderLocalized(std::string_view folderPath);
    // Plain suffix tests of the four root folders' names ("Old Shared folder.localized" counts too).
    static bool isPersonalFolder(std::string_view path);
    static bool isShareFolder(std::string_view path);
    static bool isGroupFolder(std::string_view path);
    static bool isPublicFolder(std::string_view path);
    // Shows the named image as the folder's icon in the file manager; an unknown image removes the custom
    // icon (logged when it cannot).
    static void setFolderImage(std::string_view imageName, std::string_view FolderPath);
    // The file of the application's image of that name ("mac_read" or "mac_read.icns"), written to the
    // application's resource folder on first use; none (one log line) for an unknown name or a failed write.
    static std::optional<std::string> imagePath(std::string_view imageName);
    // A byte count for display: "1023B", "1.00KB", "1024.00KB", "1.00MB", "1.00GB".
    static std::string formatFileSize(std::uint64_t size);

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
