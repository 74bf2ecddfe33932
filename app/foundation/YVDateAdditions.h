#pragma once

// Date helpers: the ISO 8601 formatters, the fixed GMT+9 text of upload and login-device times, dates
// of simple display styles, and day and month arithmetic on seconds since 1970.

#include "app/foundation/YVDateFormatter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class YVDateAdditions
{
public:
    using Date = YVDateFormatter::Date;

    // Seconds east of GMT of the fixed zone that upload and login-device times are written in.
    static constexpr std::int32_t kCapticalOffsetSeconds = 32400;

    // "yyyy-MM-dd'T'HH:mm:ss'Z'" at offset 0.
    static YVDateFormatter ISO8601DateFormatterGMT();
    // "yyyy-MM-dd'T'HH:mm:ss" in the default time zone.
    static YVDateFormatter ISO8601DateFormatterLOC();
    // "yyyy-MM-dd'T'HH:mm:ssZZ" (offset as +0900).
    static YVDateFormatter ISO8601DateFormatterSTZ();
    // "yyyy-MM-dd'T'HH:mm:ssZZZZZ" (offset as +09:00).
    static YVDateFormatter ISO8601DateFormatterTimeZone();

    // The date as "yyyy-MM-dd'T'HH:mm:ss+09:00" in GMT+9, whatever the machine's time zone.
    static std::string ISO8601CapticalString(Date date);
    // Reads "yyyy-MM-dd'T'HH:mm:ss" as a GMT+9 wall-clock time.
    static std::optional<Date> dateFromISO8601CapticalString(std::string_view text);
    // Reads "Z"-terminated texts at offset 0 and texts with an offset (+09:00 or +0900).
    static std::optional<Date> dateFromISO8601(std::string_view text);

    // Style 1 reads "yyyy-MM-dd", any other "yyyy-MM-dd HH:mm:ss", in the default time zone.
    static std::optional<Date> dateWithString(std::string_view text, int style = 0);
    // Style 1 "yyyy-MM-dd", 2 "yyyy-MM-dd HH:mm:ss", 3 "MM-dd", any other "yyyy-MM-dd HH:mm:ss".
    static std::string displayDescWithStyle(Date date, int style);
    static std::string displayDesc(Date date) { return displayDescWithStyle(date, 0); }

    // `orignal` seconds since 1970 plus `days` whole days of 86,400 s; `orignal` when the sum leaves the
    // 64-bit range.
    static std::int64_t timeAfterNDays(std::int32_t days, std::int64_t orignal);
    // `orignal` seconds since 1970 plus `months` calendar months in the default time zone (the day is
    // pinned to the last day of a shorter month).
    static std::int64_t timeAfterNMonth(std::int32_t months, std::int64_t orignal);
};
