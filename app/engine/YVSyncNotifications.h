#pragma once

// Notifications of the sync engine, posted on platform::NotificationCenter::defaultCenter() with no
// user info.

// A task entered a queue or a waiting list, or finished: the task counts changed.
inline constexpr const char* YVSyncTaskNumberChangeNotification = "YVSyncTaskNumberChangeNotification";
// A task has left its queue; the task manager offers its waiting lists again.
inline constexpr const char* YVSyncTaskFinishedNotification = "YVSyncTaskFinishedNotification";
