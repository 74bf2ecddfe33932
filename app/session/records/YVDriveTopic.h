#pragma once

#include <cstdint>
#include <optional>
#include <string>

// One push topic of the user: the user, domain or notice topic of the session (kind 0), or the topic of a
// synced folder outside the user's own drive (kind 1). `tpath` is the server path of the folder the topic
// stands for ("" when none).
struct YVDriveTopic
{
    std::string topic;
    std::string tpath;
    // The root kind of the folder (0 Personal, 1 Share, 2 Group, 3 Public) and the kind of topic.
    std::int64_t syncType = 0;
    std::int64_t topicType = 0;

    // For a folder of another root kind, the folder directly below the first level of `tpath` ("/a/b/c"
    // answers "b"); none for Personal, for a path of fewer than three components or without a path.
    std::optional<std::string> getChildRootNodeName() const;

    bool operator==(const YVDriveTopic&) const = default;
};
