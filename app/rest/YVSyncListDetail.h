#pragma once

// One synchronised folder of a client.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

class YVSyncListDetail
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVSyncListDetail> decode(const nlohmann::json& value, const std::string& path = {});

    std::uint64_t syncNo() const { return syncNo_; }
    const std::string& localPathKey() const { return localPathKey_; }
    const std::string& resourceKey() const { return resourceKey_; }
    bool autoSync() const { return autoSync_; }
    std::uint64_t updateDate() const { return updateDate_; }
    std::int64_t resourceLocation() const { return resourceLocation_; }

private:
    YVSyncListDetail() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::uint64_t syncNo_{};
    std::string localPathKey_;
    std::string resourceKey_;
    bool autoSync_{};
    std::uint64_t updateDate_{};
    std::int64_t resourceLocation_{};
};
