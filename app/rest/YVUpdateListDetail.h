#pragma once

// One changed item of a change list; its resource location may be absent.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h); never encoded.

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class YVUpdateListDetail
{
public:
    static YVDecoded<YVUpdateListDetail> decode(const nlohmann::json& value, const std::string& path = {});

    const std::string& resourceKey() const { return resourceKey_; }
    const std::string& ownerId() const { return ownerId_; }
    std::int64_t shareNo() const { return shareNo_; }
    const std::optional<std::int64_t>& resourceLocation() const { return resourceLocation_; }
    std::uint64_t resourceNo() const { return resourceNo_; }
    const std::string& resourceName() const { return resourceName_; }
    std::uint64_t updateDate() const { return updateDate_; }
    std::uint64_t createDate() const { return createDate_; }

private:
    YVUpdateListDetail() = default;

    std::string resourceKey_;
    std::string ownerId_;
    std::int64_t shareNo_{};
    std::optional<std::int64_t> resourceLocation_;
    std::uint64_t resourceNo_{};
    std::string resourceName_;
    std::uint64_t updateDate_{};
    std::uint64_t createDate_{};
};
