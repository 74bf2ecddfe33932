#pragma once

#include "platform/core/NotificationCenter.h"

#include <cstdint>
#include <string>

// An error object of the server client: a domain text (a reason, or the server's message), an integer
// code (a result code, a platform network code or a code of the client) and optional user information.
struct YVError
{
    std::string domain;
    int64_t code = 0;
    platform::UserInfo userInfo;

    // The user-information entry as text, or the empty text when absent or not text.
    std::string userInfoText(const std::string& key) const;
    bool hasUserInfo(const std::string& key) const { return userInfo.count(key) != 0; }
};

// Domain of the transport's own errors (platform network codes such as -1001 or -1005).
inline constexpr const char* YVURLErrorDomain = "NSURLErrorDomain";
