#pragma once

// Application notifications posted by the server client and observed by the application shell.

// The drive session cookie was refused (result codes 2001 and 2002): the shell refreshes the session.
inline constexpr const char* YVRrefreshCookieErrorNotification = "YVRrefreshCookieErrorNotification";
// The user's data is being moved between data centres (result codes 1998 and 2003): the shell logs out.
inline constexpr const char* YVDReadOnlyLogoutNotification = "YVDReadOnlyLogoutNotification";

// The user-info key under which a notification carries its object.
inline constexpr const char* YVNotificationObjectKey = "object";
// The login framework reported a login: object the YVLogin record, user info {"isRememberId": bool}.
inline constexpr const char* YVSSOLoginDidFinishedNotification = "YVSSOLoginDidFinishedNotification";
// The login framework reported a failure; no detail.
inline constexpr const char* YVSSOLoginDidFailedNotification = "YVSSOLoginDidFailedNotification";
// A login ended in failure: {"error", "resultCode"}, or {"resultCode": 502, "userIP"} when the domain access
// list refused the user's address.
inline constexpr const char* YVCMSLoginDidFailedNotification = "YVCMSLoginDidFailedNotification";
// The push login finished: user info the login record ("cookie", "loginID", "userId", ...).
inline constexpr const char* YVCMSLoginDidFinishedNotification = "YVCMSLoginDidFinishedNotification";
// The first push connect found no broker (down or out of reach): {"error"}. The login goes on trying with the
// push client's back-off and posts YVCMSLoginDidFinishedNotification once the broker answers.
inline constexpr const char* YVPushBrokerUnreachableNotification = "YVPushBrokerUnreachableNotification";
// A kick-out ended the session: {YVCMSDidDisconnectedErrorKey: text, YVCMSDidDisconnectedErrorDisplayKey: bool}.
inline constexpr const char* YVCMSDidDisconnectedNotification = "YVCMSDidDisconnectedNotification";
inline constexpr const char* YVCMSDidDisconnectedErrorKey = "YVCMSDidDisconnectedErrorKey";
inline constexpr const char* YVCMSDidDisconnectedErrorDisplayKey = "YVCMSDidDisconnectedErrorDisplayKey";
// The user details were read: {"loginEnable": false}.
inline constexpr const char* YVUpdateLoginButtonNotification = "YVUpdateLoginButtonNotification";
