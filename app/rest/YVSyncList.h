#pragma once

// The sync configuration of one client of the user.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVRecordCoding.h"
#include "app/rest/YVSyncListDetail.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class YVSyncList
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVSyncList> decode(const nlohmann::json& value, const std::string& path = {});

    const std::string& clientHost() const { return clientHost_; }
    const std::string& clientIp() const { return clientIp_; }
    const std::string& clientKey() const { return clientKey_; }
    const std::vector<YVSyncListDetail>& list() const { return list_; }

private:
    YVSyncList() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::string clientHost_;
    std::string clientIp_;
    std::string clientKey_;
    std::optional<std::uint64_t> updateDate_;
    std::vector<YVSyncListDetail> list_;
};
