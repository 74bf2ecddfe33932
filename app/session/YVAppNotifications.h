#pragma once

// Application notifications posted by the server client and observed by the application shell.

// The drive session cookie was refused (result codes 2001 and 2002): the shell refreshes the session.
inline constexpr const char* YVRrefreshCookieErrorNotification = "YVRrefreshCookieErrorNotification";
// The user's data is being moved between data centres (result codes 1998 and 2003): the shell logs out.
inline constexpr const char* YVDReadOnlyLogoutNotification = "YVDReadOnlyLogoutNotification";
