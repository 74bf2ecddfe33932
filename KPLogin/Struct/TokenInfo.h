#pragma once

#include <chrono>
#include <optional>
#include <string>

// What the token delegate is told when a token check is scheduled: the moment of the next check and the
// session token (empty when none). Only the host ever sees the token.
struct TokenInfo
{
    std::optional<std::chrono::system_clock::time_point> expireDate;
    std::string tokenString;
};
