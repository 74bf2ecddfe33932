/*
 * Turns dates into text and back through a few fixed patterns, and shifts times held as seconds
 * since the Unix epoch by days or months. The ISO 8601 factories hand out a new formatter by
 * value, while the conversion functions fetch theirs from YVDateFormatter::cached, keyed by
 * pattern, locale and zone. Parsers return an optional date; the two shift functions instead log a
 * failure and give back the time they were passed.
 */
#include "app/foundation/YVDateAdditions.h"

#include "app/logging/YVLog.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <memory>

namespace {

// The quoted 'Z' is a literal letter and sets no zone, so this pattern must be paired with a
// zero-offset formatter.
constexpr std::string_view kGMTPattern = "yyyy-MM-dd'T'HH:mm:ss'Z'";
constexpr std::string_view kLocalPattern = "yyyy-MM-dd'T'HH:mm:ss";
constexpr std::string_view kSTZPattern = "yyyy-MM-dd'T'HH:mm:ssZZ";
constexpr std::string_view kTimeZonePattern = "yyyy-MM-dd'T'HH:mm:ssZZZZZ";
constexpr std::string_view kDayPattern = "yyyy-MM-dd";
constexpr std::string_view kSecondPattern = "yyyy-MM-dd HH:mm:ss";
constexpr std::string_view kMonthDayPattern = "MM-dd";
constexpr std::int64_t kSecondsPerDay = 86400;

using TimeZone = YVDateFormatter::TimeZone;

// An offset written "+09:00" at the end of the text ("+" or "-" sixth from the end, ":" third from the end).
bool endsWithColonOffset(std::string_view text)
{
    if (text.size() < 7)
        return false;
    // Both tests are needed: "2024-01-02T03:04:05" also has ":" third from the end, but the sixth
    // from the end is ":" and not a sign.
    const char sign = text[text.size() - 6];
    return (sign == '+' || sign == '-') && text[text.size() - 3] == ':';
}

} // namespace

YVDateFormatter YVDateAdditions::ISO8601DateFormatterGMT()
{
    return YVDateFormatter(kGMTPattern, YVDateFormatter::kUSLocale, TimeZone::fixedOffset(0));
}

YVDateFormatter YVDateAdditions::ISO8601DateFormatterLOC()
{
    return YVDateFormatter(kLocalPattern, YVDateFormatter::kUSLocale, TimeZone::defaultZone());
}

YVDateFormatter YVDateAdditions::ISO8601DateFormatterSTZ()
{
    return YVDateFormatter(kSTZPattern, YVDateFormatter::kUSLocale, TimeZone::defaultZone());
}

YVDateFormatter YVDateAdditions::ISO8601DateFormatterTimeZone()
{
    return YVDateFormatter(kTimeZonePattern, YVDateFormatter::kUSLocale, TimeZone::defaultZone());
}

std::string YVDateAdditions::ISO8601CapticalString(Date date)
{
    return YVDateFormatter::cached(kTimeZonePattern, YVDateFormatter::kPOSIXLocale,
                                   TimeZone::fixedOffset(kCapticalOffsetSeconds))
        .stringFromDate(date);
}

std::optional<YVDateAdditions::Date> YVDateAdditions::dateFromISO8601CapticalString(std::string_view text)
{
    // The pattern has no offset field, so the digits are taken as wall-clock time at
    // kCapticalOffsetSeconds, whatever the machine's zone.
    return YVDateFormatter::cached(kLocalPattern, YVDateFormatter::kPOSIXLocale,
                                   TimeZone::fixedOffset(kCapticalOffsetSeconds))
        .dateFromString(text);
}

std::optional<YVDateAdditions::Date> YVDateAdditions::dateFromISO8601(std::string_view text)
{
    if (text.ends_with('Z'))
        return YVDateFormatter::cached(kGMTPattern, YVDateFormatter::kUSLocale, TimeZone::fixedOffset(0))
            .dateFromString(text);
    const auto& withZone = YVDateFormatter::cached(kSTZPattern, YVDateFormatter::kUSLocale, TimeZone::defaultZone());
    if (endsWithColonOffset(text)) {
        std::string withoutColon(text);
        // "+09:00" becomes "+0900", the colon-free form that kSTZPattern describes.
        withoutColon.erase(withoutColon.size() - 3, 1);
        return withZone.dateFromString(withoutColon);
    }
    return withZone.dateFromString(text);
}

std::optional<YVDateAdditions::Date> YVDateAdditions::dateWithString(std::string_view text, int style)
{
    // Style 3 means month and day only in displayDescWithStyle(); here every style but 1 reads
    // date and time.
    return YVDateFormatter::cached(style == 1 ? kDayPattern : kSecondPattern, YVDateFormatter::kSystemLocale,
                                   TimeZone::defaultZone())
        .dateFromString(text);
}

std::string YVDateAdditions::displayDescWithStyle(Date date, int style)
{
    std::string_view pattern = kSecondPattern;
    if (style == 1)
        pattern = kDayPattern;
    else if (style == 3)
        pattern = kMonthDayPattern;
    return YVDateFormatter::cached(pattern, YVDateFormatter::kSystemLocale, TimeZone::defaultZone())
        .stringFromDate(date);
}

// Computed in 64 bits: a 32-bit product would wrap after about 68 years' worth of days.
std::int64_t YVDateAdditions::timeAfterNDays(std::int32_t days, std::int64_t orignal)
{
    std::int64_t later = 0;
    // The product of a 32-bit day count and 86400 always fits in 64 bits, so only the addition can
    // overflow. Two days after 1000 is 173800.
    if (__builtin_add_overflow(orignal, static_cast<std::int64_t>(days) * kSecondsPerDay, &later)) {
        // Beyond the 64-bit range: the time stays as it was, as a month count the calendar refuses does.
        YVLogError(YVLogCategoryLogin, "adding {} days to {} leaves the range of times", days, orignal);
        return orignal;
    }
    return later;
}

std::int64_t YVDateAdditions::timeAfterNMonth(std::int32_t months, std::int64_t orignal)
{
    UErrorCode status = U_ZERO_ERROR;
    // The calendar adopts the zone object and frees it. Using the local zone keeps the wall-clock
    // time across a daylight-saving change.
    icu::GregorianCalendar calendar(icu::TimeZone::createDefault(), status);
    if (U_SUCCESS(status))
        calendar.setTime(static_cast<UDate>(orignal) * 1000.0, status);
    if (U_SUCCESS(status))
        calendar.add(UCAL_MONTH, months, status);
    const UDate millis = U_SUCCESS(status) ? calendar.getTime(status) : 0;
    // Tested after getTime(), since that call can also set the status; a failure in any earlier
    // step skips the rest and ends here.
    if (U_FAILURE(status)) {
        YVLogError(YVLogCategoryLogin, "adding {} months to {} failed: {}", months, orignal, u_errorName(status));
        return orignal;
    }
    return static_cast<std::int64_t>(millis / 1000.0);
}
