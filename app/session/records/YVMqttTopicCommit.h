#pragma once

// The application's entry to the push topics of the sync list: subscribes a whole list in groups of at most
// 999 topics and unsubscribes the sync-list topics no longer configured. Any thread.

#include "app/session/records/YVDriveTopic.h"

#include <cstddef>
#include <string>
#include <vector>

class YVMqttTopicCommit
{
public:
    YVMqttTopicCommit() = delete;

    // Groups of at most this many topics go to the broker in one request.
    static constexpr std::size_t kTopicsPerGroup = 999;

    // Subscribes the list, one request per group; nothing for an empty list.
    static void subscribeBySyncList(const std::vector<YVDriveTopic>& topics);
    // Unsubscribes, in groups, every sync-list topic (kind 1) of the map that none of the wanted records
    // names; session topics stay.
    static void unSubscribeUnusedTopics(const std::vector<YVDriveTopic>& topics);
    // The list cut in order into groups of at most `maxLimitLength`; none for 0 or an empty list.
    template <typename Item>
    static std::vector<std::vector<Item>> speratorGroup(const std::vector<Item>& items, std::size_t maxLimitLength);

    // Points the stored record of `topic.topic` at `topic.tpath`.
    static void updateTopicInfo(const YVDriveTopic& topic);
    // Points the stored record under `byKey` at the path; an unknown topic changes nothing.
    static void updateTopicPath(const std::string& path, const std::string& byKey);
};

template <typename Item>
std::vector<std::vector<Item>> YVMqttTopicCommit::speratorGroup(const std::vector<Item>& items,
                                                                std::size_t maxLimitLength)
{
    std::vector<std::vector<Item>> groups;
    if (maxLimitLength == 0 || items.empty())
        return groups;
    for (std::size_t begin = 0; begin < items.size(); begin += maxLimitLength) {
        const auto end = std::min(items.size(), begin + maxLimitLength);
        groups.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(begin),
                            items.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return groups;
}
