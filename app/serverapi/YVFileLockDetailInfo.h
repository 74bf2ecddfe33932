#pragma once

#include "app/serverapi/YVUserLockDetailInfo.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

// The lock record of a file, built from the "result" of a lock-information answer.
struct YVFileLockDetailInfo
{
    bool isLocked = false;
    std::string lockUserId;
    std::string resourceName;
    // As the server sends it (read as a 64-bit integer).
    double lockDate = 0;
    // Only for a locked file.
    std::optional<YVUserLockDetailInfo> userDetail;

    YVFileLockDetailInfo() = default;
    // A missing or malformed dictionary leaves every field empty.
    explicit YVFileLockDetailInfo(const nlohmann::json& dictionary);
};
