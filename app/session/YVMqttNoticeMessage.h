#pragma once

// A push notice: one JSON object with the integers "code", "platform" and "domainId". Its arrival alone
// matters to the receiver.

#include "app/rest/YVExpected.h"
#include "app/session/YVMappingError.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string_view>

class YVMqttNoticeMessage
{
public:
    // Reads payload bytes; anything but an object with the three integers gives decodingError.
    static YVExpected<YVMqttNoticeMessage, YVMappingError> decode(std::string_view payload);
    // The three integers under their keys.
    nlohmann::json dictionary() const;

    std::int64_t code() const { return code_; }
    std::int64_t platform() const { return platform_; }
    std::int64_t domainId() const { return domainId_; }

private:
    YVMqttNoticeMessage() = default;

    std::int64_t code_ = 0;
    std::int64_t platform_ = 0;
    std::int64_t domainId_ = 0;
};
