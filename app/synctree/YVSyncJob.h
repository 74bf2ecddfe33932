#pragma once

#include <cstdint>

// The job decided for a tree node or run by a task. Stored in the database's failed items: the numbers
// must not change. 15-19 and 24-29 are not assigned.
enum class YVSyncJob : std::int64_t {
    NoJob = 0,
    Upload = 1,
    Download = 2,
    DeleteServer = 3,
    DeleteLocal = 4,
    Conflict = 5,
    RenameLocal = 6,
    RenameServer = 7,
    ForceUpload = 8,
    BuildTree = 9,
    MoveServer = 10,
    MoveLocal = 11,
    Free = 12,
    Store = 13,
    Cache = 14,
    CopyServer = 20,
    CopyAndDeleteServer = 21,
    CreatePlacheHolder = 22,
    ServerFolderChange = 23,
    LocalRetrySync = 30,
    FolderTypeFileDownload = 31,
};
