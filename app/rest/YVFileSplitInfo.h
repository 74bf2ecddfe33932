#pragma once

// One part of a parallel upload as the storage server lists it: the part's number, its first byte, its
// last byte (inclusive; not read) and its length. Immutable: made only by decoding one JSON object.

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

class YVFileSplitInfo
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVFileSplitInfo> decode(const nlohmann::json& value, const std::string& path = {});

    std::int64_t partNo() const { return partNo_; }
    std::int64_t startOffSet() const { return startOffSet_; }
    std::int64_t endOffSet() const { return endOffSet_; }
    std::int64_t partSize() const { return partSize_; }

private:
    YVFileSplitInfo() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::int64_t partNo_{};
    std::int64_t startOffSet_{};
    std::int64_t endOffSet_{};
    std::int64_t partSize_{};
};
