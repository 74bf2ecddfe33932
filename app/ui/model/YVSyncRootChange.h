#pragma once

#include <functional>
#include <optional>
#include <string>

// Placing the sync root where the preferences window's apply says: the folder is made with its flags,
// the old root's contents are moved there when the root moves, and the new place is stored. A move that
// fails leaves the old root and its rows as they were and starts sync there again. The caller then
// starts sync with the new selection (off the GUI thread).
class YVSyncRootChange
{
public:
    struct Facts
    {
        // Makes the folder with the root's flags and the user-id attribute; NO when it cannot be used.
        std::function<bool(const std::string& path)> createRootFolder;
        std::function<std::optional<std::string>()> storedRoot;
        std::function<bool(const std::string& path)> exists;
        std::function<void()> stopSync;
        std::function<bool(const std::string& newPath, const std::string& oldPath)> moveFiles;
        std::function<void(const std::string& path)> storeRoot;
        // Starts sync again on the stored root after a failed move.
        std::function<void()> restartSync;

        static Facts live();
    };

    enum class Result { Placed, CreateFailed, MoveFailed };

    // The user-id attribute of the sync root.
    static constexpr const char* kRootUserIdAttribute = "yorvi_root_userid";

    static Result place(const std::string& path, const Facts& facts);
    // The live root making: the folder, its root and sparse-file flags, the user's id number.
    static bool createRootFolder(const std::string& path);
};
