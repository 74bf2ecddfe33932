#pragma once

// The user's storage quota in bytes.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVRecordCoding.h"
#include "app/rest/YVStorageWaste.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

class YVStorage
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVStorage> decode(const nlohmann::json& value, const std::string& path = {});

    std::int64_t totalQuota() const { return totalQuota_; }
    std::int64_t usedQuota() const { return usedQuota_; }
    std::int64_t unusedQuota() const { return unusedQuota_; }
    std::int64_t fileMaxSize() const { return fileMaxSize_; }
    const YVStorageWaste& waste() const { return waste_; }

private:
    YVStorage() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::int64_t totalQuota_{};
    std::int64_t usedQuota_{};
    std::int64_t unusedQuota_{};
    std::int64_t fileMaxSize_{};
    YVStorageWaste waste_;
};
