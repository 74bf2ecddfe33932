#pragma once

// A list of group folders.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVGroupFolderListDetail.h"
#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

class YVGroupFolderList
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVGroupFolderList> decode(const nlohmann::json& value, const std::string& path = {});

    std::uint64_t totalCount() const { return totalCount_; }
    const std::vector<YVGroupFolderListDetail>& list() const { return list_; }

private:
    YVGroupFolderList() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::uint64_t totalCount_{};
    std::vector<YVGroupFolderListDetail> list_;
};
