#pragma once

#include <optional>
#include <string>

// Extra facts of a tree node that the server or the user set on it.
struct YVMergeExtension
{
    // YES when the node carries a local permission setting.
    bool localIsSetPermission = false;
    // The user's role in a shared drive folder; nothing when unknown.
    std::optional<std::string> pemraUserRole;
};
