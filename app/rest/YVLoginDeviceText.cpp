// The row texts of a logged-in client.
#include "app/rest/YVLoginDevice.h"

#include "app/foundation/YVDateAdditions.h"
#include "app/foundation/YVDateFormatter.h"

#include <chrono>

namespace {

constexpr const char* kLoginTimeLabel = "Login time";

// Searches on from behind each inserted text, so a replacement that contains `what` is not
// replaced again: "+" to " +" ends after one pass. `what` must not be empty, as an empty text is
// found at each position.
std::string replacedAll(std::string text, const std::string& what, const std::string& with)
{
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

} // namespace

YVLoginDevice YVLoginDevice::make(std::string clientKey, std::string clientIp, std::int64_t loginDate)
{
    YVLoginDevice device;
    device.clientKey_ = std::move(clientKey);
    device.clientIp_ = std::move(clientIp);
    device.loginDate_ = loginDate;
    return device;
}

std::string YVLoginDevice::loginTimeStr() const
{
    // loginDate_ counts milliseconds; the integer division drops the fraction, so 1700000000999
    // becomes 1700000000 seconds.
    return YVDateAdditions::ISO8601CapticalString(
        YVDateAdditions::Date(std::chrono::seconds(loginDate_ / 1000)));
}

std::string YVLoginDevice::clientLoginTime() const
{
    const std::string stamp = loginTimeStr();
    // Brings the stamp into the shape of the pattern below: "2024-01-02T03:04:05+09:00" becomes
    // "2024-01-02 03:04:05 +09:00".
    const std::string spaced = replacedAll(replacedAll(stamp, "T", " "), "+", " +");
    using TimeZone = YVDateFormatter::TimeZone;
    auto date = YVDateFormatter("yyyy-MM-dd HH:mm:ss zzz", YVDateFormatter::kUSLocale, TimeZone::defaultZone())
                    .dateFromString(spaced);
    // A zone the reading pattern does not take: the stamp read as ISO 8601 stands for the same moment.
    if (!date)
        date = YVDateAdditions::dateFromISO8601(stamp);
    // Neither reading worked: the time is empty, and the row texts then end after "Login time: ".
    if (!date)
        return {};
    return YVDateFormatter("yyyy.MM.dd HH:mm:ss", YVDateFormatter::kUSLocale, TimeZone::defaultZone())
        .stringFromDate(*date);
}

std::string YVLoginDevice::clientLoginInfo() const
{
    return "IP: " + clientIp_ + "\n" + kLoginTimeLabel + ": " + clientLoginTime();
}

std::string YVLoginDevice::clientSetLoginInfo() const
{
    return "IP: " + clientIp_ + " / " + kLoginTimeLabel + ": " + clientLoginTime();
}
