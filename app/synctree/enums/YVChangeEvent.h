#pragma once

#include <cstdint>

// The event that started a job. Local codes come from the watcher, the Finder menu and the file-launch
// helper, server codes from push messages and change lists. 21-99 and 108-119 are not assigned.
enum class YVChangeEvent : std::int32_t {
    Unknown = 0,
    LocalAdd = 1,
    LocalMoveIn = 2,
    LocalDelete = 3,
    LocalModify = 4,
    ServerAdd = 5,
    ServerDelete = 6,
    ServerCopy = 7,
    ServerRestore = 8,
    ServerRename = 9,
    ServerMove = 10,
    LocalRename = 11,
    ServerShare = 12,
    ServerCancelShare = 13,
    ServerUpdateOwnershipRead = 14,
    ServerUpdateOwnershipWrite = 15,
    ServerFileLock = 16,
    ServerFileUnlock = 17,
    ServerFolderUpdate = 18,
    ServerResourceUpdate = 19,
    ServerPermissionUpdate = 20,
    LocalMove = 100,
    ServerRefreshParent = 101,
    ServerCreateFileLink = 102,
    ServerDeleteFileLink = 103,
    LocalFree = 104,
    LocalUserDownload = 105,
    LocalUserStore = 106,
    LocalUserCache = 107,
    LocalCopy = 120,
    LocalCopyOut = 121,
    LocalMoveOut = 122,
    LocalCopyAndDelete = 123,
    LocalResync = 124,
};
