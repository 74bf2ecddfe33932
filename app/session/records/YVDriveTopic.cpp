/*
 * Splits a topic's folder path into components and answers the third one.
 */
#include "app/session/records/YVDriveTopic.h"

#include <vector>

std::optional<std::string> YVDriveTopic::getChildRootNodeName() const
{
    if (tpath.empty() || syncType == 0)
        return std::nullopt;
    // Components as the path reads: "/" first, then every non-empty name.
    std::vector<std::string> components;
    if (tpath.front() == '/')
        components.emplace_back("/");
    std::size_t begin = 0;
    while (begin <= tpath.size()) {
        // Without a further slash, min() turns npos into the path's size, so the last name is
        // still taken and the next begin ends the loop. Doubled slashes give empty pieces, which
        // are skipped.
        const auto end = std::min(tpath.find('/', begin), tpath.size());
        if (end > begin)
            components.push_back(tpath.substr(begin, end - begin));
        begin = end + 1;
    }
    if (components.size() < 3)
        return std::nullopt;
    return components[2];
}
