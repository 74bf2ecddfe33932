#pragma once

// A change list: the count as sent, the server base time and the changed items.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h); never encoded.

#include "app/rest/YVRecordCoding.h"
#include "app/rest/YVUpdateListDetail.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class YVUpdateList
{
public:
    static YVDecoded<YVUpdateList> decode(const nlohmann::json& value, const std::string& path = {});

    std::int64_t count() const { return count_; }
    std::uint64_t serverBaseTime() const { return serverBaseTime_; }
    const std::vector<YVUpdateListDetail>& updateList() const { return updateList_; }

private:
    YVUpdateList() = default;

    std::int64_t count_{};
    std::uint64_t serverBaseTime_{};
    std::vector<YVUpdateListDetail> updateList_;
};
