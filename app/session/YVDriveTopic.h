#pragma once

#include <cstdint>
#include <string>

// One push topic of the user: `topic` is the team folder's "groupId" (or the user or domain topic) and
// `tpath` the server path of the folder it stands for.
struct YVDriveTopic
{
    std::string topic;
    std::string tpath;
    // The root kind of the folder, and the kind of topic (1 for a topic of the sync settings).
    std::int64_t syncType = 0;
    std::int64_t topicType = 0;

    bool operator==(const YVDriveTopic&) const = default;
};
