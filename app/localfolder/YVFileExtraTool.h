#pragma once

#include <optional>
#include <string>

class YVReadonlyObj;

// Folder flags and the permission record of items of the sync root. Writes of the two folder flags are
// ordered on one serial queue, "drive-manager-sparsefilecountQueue": adding waits for its write,
// removing is queued and returns at once; reads are direct. Values are archived records (compact JSON).
class YVFileExtraTool
{
public:
    // Marks a folder in which placeholders may stand; with or without a trailing "/" the folder itself
    // (never a folder behind a link).
    static bool addSparsefileFlagKeyForFolder(const std::string& folderPath);
    // Queues the removal of that flag; an empty path does nothing.
    static void removeSparsefileFlagForFolder(const std::string& folderPath);
    // YES when the flag holds the number 1.
    static bool getSparsefileFlagForFolder(const std::string& folderPath);
    // The same three for the root-folder flag.
    static bool addPlacefolderRootfolderFlag(const std::string& folderPath);
    static void removePlacefolderRootfolderFlag(const std::string& folderPath);
    static bool getPlacefolderRootfolderFlag(const std::string& path);

    // Read-only YES stores a record {"R", isLockedByOther}; NO removes the record (whatever the lock
    // argument) and answers YES.
    static bool pendingExtraPermissionFlag(const std::string& path, bool isReadOnly);
    static bool pendingExtraPermissionFlag(const std::string& path, bool isReadOnly, bool isLockedByOther);
    // YES when the removal succeeded.
    static bool removeExtraPermissionFlag(const std::string& path);
    // The stored record, or nothing when absent or of another shape.
    static std::optional<YVReadonlyObj> getPermissionRecord(const std::string& path);
    // YES when a record is stored and its readonly is "R".
    static bool getReadonlyPermissionInfo(const std::string& path);
    // The record's lock flag; NO without a record.
    static bool isLockedByOther(const std::string& path);
};
