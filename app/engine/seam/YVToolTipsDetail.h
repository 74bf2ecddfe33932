#pragma once

#include <cstdint>
#include <string>

// One change of another user to tell the user about: who made it, the file or folder it concerns, and
// its toast kind (10 locked, 11 unlocked, 12 folder shared with the user, 13 sharing cancelled, 14 shared
// folder changed, 15 folder updated; any other kind shows nothing).
struct YVToolTipsDetail
{
    std::string userName;
    std::string sourceName;
    std::int32_t action = 0;

    static YVToolTipsDetail tooltipsWithUser(std::string user, std::string withSourceName, std::int32_t withAction);

    bool operator==(const YVToolTipsDetail&) const = default;
};
