#pragma once

// One logged-in client of the user; loginDate is milliseconds since 1970 UTC.
// Immutable: made only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

class YVLoginDevice
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVLoginDevice> decode(const nlohmann::json& value, const std::string& path = {});

    const std::string& clientKey() const { return clientKey_; }
    const std::string& clientIp() const { return clientIp_; }
    std::int64_t loginDate() const { return loginDate_; }

    // The row texts of a logged-in client (YVLoginDeviceText.cpp).
    // The login time as ISO 8601 text at GMT+9.
    std::string loginTimeStr() const;
    // The login time as "yyyy.MM.dd HH:mm:ss" in the machine's time zone.
    std::string clientLoginTime() const;
    // "IP: <address>", then the login time on the next line (the other-clients window).
    std::string clientLoginInfo() const;
    // The same on one line, with " / " (the preferences window).
    std::string clientSetLoginInfo() const;
    // A client made from its fields (tests and the windows' screenshots).
    static YVLoginDevice make(std::string clientKey, std::string clientIp, std::int64_t loginDate);

private:
    YVLoginDevice() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::string clientKey_;
    std::string clientIp_;
    std::int64_t loginDate_{};
};
