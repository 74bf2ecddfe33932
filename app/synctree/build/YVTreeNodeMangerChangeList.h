#pragma once

// The change entries of one sync target as the builder keeps them for one incremental build: the entries
// in request order, and an index of their folder keys made once, so that asking whether a folder changed
// costs a lookup and not a scan of the list.

#include "app/synctree/YVTreeNodeManger.h"

#include <nlohmann/json.hpp>

#include <string>
#include <unordered_map>
#include <vector>

struct YVTreeNodeManger::ChangeList
{
    explicit ChangeList(std::vector<nlohmann::json> changes);

    std::size_t size() const { return entries.size(); }
    // The first entry whose "resourceKey" is the key; null when none or the key is empty.
    const nlohmann::json* find(const std::string& resourceKey) const;

    std::vector<nlohmann::json> entries;
    std::unordered_map<std::string, std::size_t> byKey;
};
