#pragma once

// Notifications of the sync engine, posted on platform::NotificationCenter::defaultCenter() with no
// user info.

// A task entered a queue or a waiting list, or finished: the task counts changed.
inline constexpr const char* YVSyncTaskNumberChangeNotification = "YVSyncTaskNumberChangeNotification";
// A task has left its queue; the task manager offers its waiting lists again.
inline constexpr const char* YVSyncTaskFinishedNotification = "YVSyncTaskFinishedNotification";

// The sync state changed; user info {"progressstate": int64}. Always posted on the main queue.
inline constexpr const char* YVSyncStateChangedNotification = "YVSyncStateChangedNotification";
inline constexpr const char* YVSyncStateKey = "progressstate";
// An engine operation did not end within the restart ticks; sync stays stopped. Main queue.
inline constexpr const char* YVSyncStopOperationFailedNotification = "YVSyncStopOperationFailedNotification";
// The sync-setting rows changed; the controller reloads its cached list.
inline constexpr const char* YVSyncConfigDataNeedReloadNotification = "YVSyncConfigDataNeedReloadNotification";
