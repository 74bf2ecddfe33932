#pragma once

// A list of shared items.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVRecordCoding.h"
#include "app/rest/YVSharedListDetail.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

class YVSharedList
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVSharedList> decode(const nlohmann::json& value, const std::string& path = {});

    std::uint64_t totalCount() const { return totalCount_; }
    const std::vector<YVSharedListDetail>& list() const { return list_; }

private:
    YVSharedList() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::uint64_t totalCount_{};
    std::vector<YVSharedListDetail> list_;
};
