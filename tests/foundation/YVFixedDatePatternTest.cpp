#include "app/foundation/YVDateFormatter.h"
#include "app/foundation/YVFixedDatePattern.h"

#include <gtest/gtest.h>
#include <unicode/gregocal.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using namespace std::chrono;

// The date library's own text of the date, made as the library's formatter is made: the oracle.
std::string libraryText(const std::string& pattern, const char* locale, std::int32_t offsetSeconds,
                        system_clock::time_point date)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(locale);
    icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8(pattern), icuLocale, status);
    auto* zone = new icu::SimpleTimeZone(offsetSeconds * 1000, "fixed");
    format.adoptCalendar(new icu::GregorianCalendar(zone, icuLocale, status));
    EXPECT_TRUE(U_SUCCESS(status)) << pattern;
    icu::UnicodeString text;
    format.format(static_cast<UDate>(duration_cast<microseconds>(date.time_since_epoch()).count()) / 1000.0, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

system_clock::time_point at(int y, unsigned m, unsigned d, int hh, int mm, int ss, int ms = 0)
{
    return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss} + milliseconds{ms};
}

} // namespace

// The numeric patterns it writes give the library's text, at every offset sign, across day, month, year and
// leap-day edges, before 1970 (whole seconds round down) and near both ends of the clock's range.
TEST(YVFixedDatePattern, WritesTheLibrarysText)
{
    const std::string patterns[] = {"yyyy-MM-dd'T'HH:mm:ssZZZZZ", "yyyy-MM-dd'T'HH:mm:ss'Z'", "yyyy.MM.dd HH:mm:ss",
                                    "yyyy-MM-dd", "MM-dd", "HH:mm", "'at ''' HH'h' mm ''ss''"};
    const std::int32_t offsets[] = {0, 32400, -18000, 19800, -34200, 50400};
    const system_clock::time_point dates[] = {
        at(2024, 1, 1, 0, 0, 0),         at(2023, 12, 31, 23, 59, 59, 999), at(2024, 2, 29, 15, 30, 1),
        at(2100, 3, 1, 0, 0, 0),         at(1969, 12, 31, 23, 59, 59, 500), at(1900, 6, 15, 12, 0, 0),
        at(1678, 1, 2, 0, 0, 0),         at(2262, 4, 10, 23, 0, 0),         at(2038, 1, 19, 3, 14, 8),
        system_clock::time_point{} - microseconds(1)};
    for (const auto& pattern : patterns)
        for (const auto offset : offsets) {
            const auto fixed = YVFixedDatePattern::parse(pattern, offset);
            ASSERT_TRUE(fixed) << pattern;
            for (const auto date : dates) {
                const auto text = fixed->format(date);
                ASSERT_TRUE(text) << pattern << " " << offset;
                EXPECT_EQ(*text, libraryText(pattern, "en_US_POSIX", offset, date)) << pattern << " " << offset;
                EXPECT_EQ(*text, libraryText(pattern, "en_US", offset, date)) << pattern << " " << offset;
            }
        }
}

// What it does not write is left to the library: other fields and widths, names, offsets with seconds and
// open quotes, written by the library's formatter.
TEST(YVFixedDatePattern, LeavesTheRestToTheLibrary)
{
    for (const char* pattern : {"yy-MM-dd", "yyyy-M-d", "MMM dd", "EEE HH:mm", "HH:mm:ss.SSS", "hh:mm a",
                                "yyyy-MM-dd ZZ", "yyyy-MM-dd XXX", "'open HH", "yyyy\xc2\xb7MM"})
        EXPECT_FALSE(YVFixedDatePattern::parse(pattern, 0)) << pattern;
    EXPECT_FALSE(YVFixedDatePattern::parse("HH:mm", 30));

    const auto date = at(2024, 5, 6, 7, 8, 9, 250);
    const YVDateFormatter formatter("EEE HH:mm:ss.SSS", YVDateFormatter::kPOSIXLocale,
                                    YVDateFormatter::TimeZone::fixedOffset(3600));
    EXPECT_EQ(formatter.stringFromDate(date), "Mon 08:08:09.250");
}

// A formatter whose writing needs no library formatter still reads dates with one, made on first use.
TEST(YVFixedDatePattern, FormatterStillReadsItsPattern)
{
    const YVDateFormatter formatter("yyyy-MM-dd'T'HH:mm:ssZZZZZ", YVDateFormatter::kPOSIXLocale,
                                    YVDateFormatter::TimeZone::fixedOffset(32400));
    const auto date = at(2024, 5, 6, 7, 8, 9);
    const std::string text = formatter.stringFromDate(date);
    EXPECT_EQ(text, "2024-05-06T16:08:09+09:00");
    EXPECT_EQ(formatter.dateFromString(text), date);
    EXPECT_EQ(formatter.dateFromString("2024-05-06T16:08:09"), std::nullopt);
}
