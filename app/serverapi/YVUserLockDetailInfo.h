#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

// The user who holds a file lock, from the "userDetail" of a lock-information answer.
struct YVUserLockDetailInfo
{
    std::string userID;   // "id"
    std::string type;     // "type"
    std::string email;    // "email"
    std::string domainId; // "domainId"

    YVUserLockDetailInfo() = default;
    // Texts taken as given; anything missing (or no dictionary at all) stays empty.
    explicit YVUserLockDetailInfo(const nlohmann::json& dictionary);
};
