#pragma once

#include <cstdint>

// The fail code of a failed item. 0 is success (no row is written); every other value is a failure
// shown through the text keys of YVFailItemInfo::getMsgFromCode.
using YVSyncFailCode = int64_t;

// Codes with a role of their own.
inline constexpr YVSyncFailCode kYVSyncFailCodeSuccess = 0;
// An unknown failure: retried on its own, shown without a failed badge, turned into the retry marker at
// each opening of the database.
inline constexpr YVSyncFailCode kYVSyncFailCodeUnknown = 1;
// Shown without any text.
inline constexpr YVSyncFailCode kYVSyncFailCodeNoText = 40;
// Written as no row, like success.
inline constexpr YVSyncFailCode kYVSyncFailCodeNoRow = 41;
// A name refused by the server's filter; its text depends on the sync job.
inline constexpr YVSyncFailCode kYVSyncFailCodeFilter = 42;
// A file locked on the drive: its rows are never hidden behind the retry marker.
inline constexpr YVSyncFailCode kYVSyncFailCodeLockedFile = 46;
// Codes that several callers give for the same cause.
inline constexpr YVSyncFailCode kYVSyncFailCodeFileNotExist = 2;
inline constexpr YVSyncFailCode kYVSyncFailCodeSameFolder = 3;
inline constexpr YVSyncFailCode kYVSyncFailCodeFileNameMaxLength = 18;
inline constexpr YVSyncFailCode kYVSyncFailCodeParentFolder = 21; // the parent has no resource key
inline constexpr YVSyncFailCode kYVSyncFailCodeFolderNameMaxLength = 22;
inline constexpr YVSyncFailCode kYVSyncFailCodeLocalNoSpace = 36;
inline constexpr YVSyncFailCode kYVSyncFailCodeNetworkIssue = 101;
inline constexpr YVSyncFailCode kYVSyncFailCodePlaceholder = 103; // a placeholder cannot be uploaded
// The hidden retry marker: the row stays but is not shown.
inline constexpr YVSyncFailCode kYVSyncFailCodeRetryMarker = 100;
// The highest code with a text of its own.
inline constexpr YVSyncFailCode kYVSyncFailCodeLast = 116;
