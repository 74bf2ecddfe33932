#pragma once

#include <optional>
#include <string>

struct YVError;

// How conflict copies are named: the localised copy word and the interface language. In "ja_JP" the
// counter follows the copy word directly; elsewhere after one blank.
struct YVCopyNaming
{
    std::string copyWord;
    std::string language;
};

// File-manager operations of the application. Every move to the Trash and every removal the
// application makes goes through newTrashItemAtURL() and newRemoveItemAtPath(), which record in the
// local log who asked; the Trash move clears the read-only mark first.
class YVFileManager
{
public:
    // YES when the item was moved to the Trash; NO for a path that is not UTF-8 text or a failed move.
    static bool trashFileAtPath(const std::string& path);
    // The first free conflict-copy name in the file's folder ("a copy.txt", "a copy 2.txt", ...); a
    // file that is a copy itself continues its own count. Nothing for a missing file.
    static std::optional<std::string> getDuplicateFileAtPath(const std::string& path, const YVCopyNaming& naming);
    // Copies the item to that name; the copy's error goes to `error`.
    static bool duplicateFileAtPath(const std::string& path, const YVCopyNaming& naming, YVError* error);
    // No file is treated as in use.
    static bool isOccupiedFile(const std::string&) { return false; }
    // The user's Documents folder, followed by "/" and the sub-path when one is given.
    static std::string documentPath(const std::optional<std::string>& subPath);
    // The same for the user's data folder ($XDG_DATA_HOME), which stands for the Library folder.
    static std::string libPath(const std::optional<std::string>& subPath);

    // The Trash move of the application: clears the read-only mark, logs the caller, moves the item
    // into the freedesktop Trash. `resultingItemURL` receives where it went.
    static bool newTrashItemAtURL(const std::string& path, std::string* resultingItemURL, YVError* error);
    // The removal of the application (folders with their content): logs the path and the caller, then
    // removes. The read-only mark is not touched.
    static bool newRemoveItemAtPath(const std::string& path, YVError* error);
    // Moves or renames the item without ever replacing what stands at the destination: a taken
    // destination fails with EEXIST and both items stay. Across file systems the tree is copied and
    // checked before the source goes. The failure's errno goes to `error`.
    static bool moveItemAtPath(const std::string& path, const std::string& toPath, YVError* error);
};
