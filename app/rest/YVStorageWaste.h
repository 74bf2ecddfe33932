#pragma once

// The waste-basket part of the storage quota.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

class YVStorageWaste
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVStorageWaste> decode(const nlohmann::json& value, const std::string& path = {});

    std::int64_t cycle() const { return cycle_; }
    std::int64_t size() const { return size_; }

private:
    friend class YVStorage; // holds one as a required field
    YVStorageWaste() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::int64_t cycle_{};
    std::int64_t size_{};
};
