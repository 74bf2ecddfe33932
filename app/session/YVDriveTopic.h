#pragma once

#include <string>

// One push topic of the user: `topic` is the team folder's "groupId" (or the user or domain topic) and
// `tpath` the server path of the folder it stands for.
struct YVDriveTopic
{
    std::string topic;
    std::string tpath;

    bool operator==(const YVDriveTopic&) const = default;
};
