#pragma once

#include <memory>
#include <optional>
#include <string>

class YVMergeBase;
class YVMergeFile;

// Items the user may not change on the server are made read-only on disk: the write bits of the mode
// and the permission record. Read-only clears the write bits; writable gives them back as the process's
// file-creation mask allows, never to others and never with an execute bit. A symbolic link is never
// changed. Class operations on the calling thread.
class YVPermissionHelper
{
public:
    // YES when the mode change succeeded (logged otherwise).
    static bool writePermissionOnPath(const std::string& path, bool isReadOnly);
    // For a node that exists locally and is not a placeholder: excutePermissionWithNode.
    static void setPermissionWithNode(const std::shared_ptr<YVMergeBase>& node,
                                      std::optional<bool> permissionRecord = std::nullopt);
    // Under a read-only parent: record and read-only mode. Under a writable parent: a file locked by
    // another user keeps both; an item with a record gets its write bits back and loses the record.
    // `permissionRecord`, when given, says whether the item has a record, as a scan just saw it: without
    // one the record is not read again.
    static bool excutePermissionWithNode(const std::shared_ptr<YVMergeBase>& node,
                                         std::optional<bool> permissionRecord = std::nullopt);
    // A locked file that exists locally: record (locked by another user) and read-only mode.
    static void setReadOnlyPermissionForLockedFile(const std::shared_ptr<YVMergeFile>& file);
    // The read-only state of the share of the folder that holds the path's item (of the folder itself
    // for a folder).
    static bool pathNodeIsReadOnly(const std::string& path);
};
