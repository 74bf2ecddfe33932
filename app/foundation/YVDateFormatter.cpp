#include "app/foundation/YVDateFormatter.h"

#include "app/foundation/YVFixedDatePattern.h"
#include "app/logging/YVLog.h"

#include <fmt/core.h>
#include <unicode/gregocal.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <cstdlib>
#include <unordered_map>

namespace {

constexpr std::int32_t kMillisPerSecond = 1000;

std::unique_ptr<icu::TimeZone> makeTimeZone(const YVDateFormatter::TimeZone& zone)
{
    if (!zone.offsetSeconds)
        return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
    const std::int32_t seconds = *zone.offsetSeconds;
    const std::int32_t minutes = std::abs(seconds) / 60;
    const std::string id = seconds == 0
                               ? std::string("GMT")
                               : fmt::format("GMT{}{:02}:{:02}", seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return std::make_unique<icu::SimpleTimeZone>(seconds * kMillisPerSecond, icu::UnicodeString::fromUTF8(id));
}

UDate toUDate(YVDateFormatter::Date date)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(date.time_since_epoch()).count();
    return static_cast<UDate>(micros) / 1000.0;
}

YVDateFormatter::Date fromUDate(UDate millis)
{
    const auto micros = static_cast<std::int64_t>(std::llround(millis * 1000.0));
    return YVDateFormatter::Date(
        std::chrono::duration_cast<YVDateFormatter::Date::duration>(std::chrono::microseconds(micros)));
}

// The formatters a thread keeps; a handful of fixed patterns in practice, so the bound only guards
// against a caller with ever new patterns.
constexpr std::size_t kCachedFormatters = 32;

std::string defaultZoneID()
{
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString id;
    zone->getID(id);
    std::string text;
    id.toUTF8String(text);
    return text;
}

} // namespace

// The library's formatter is made on first use: a formatter that only writes numeric dates at a fixed
// offset in a fixed locale writes them itself, and a kept formatter may never be asked at all.
struct YVDateFormatter::Impl
{
    std::string pattern;
    std::string locale;
    TimeZone timeZone;
    std::optional<YVFixedDatePattern> fixed;
    bool made = false;
    std::unique_ptr<icu::SimpleDateFormat> format;

    // The library's formatter; none when the pattern is unusable (logged once).
    icu::SimpleDateFormat* libraryFormat()
    {
        if (!made) {
            made = true;
            format = makeFormat();
        }
        return format.get();
    }

private:
    std::unique_ptr<icu::SimpleDateFormat> makeFormat() const
    {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale icuLocale(locale.c_str());
        auto made = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern), icuLocale, status);
        if (U_SUCCESS(status)) {
            // Dates are always Gregorian here, whatever calendar the locale would pick.
            auto calendar =
                std::make_unique<icu::GregorianCalendar>(makeTimeZone(timeZone).release(), icuLocale, status);
            if (U_SUCCESS(status)) {
                made->adoptCalendar(calendar.release());
                made->setLenient(false);
                return made;
            }
        }
        YVLogError(YVLogCategoryLogin, "date pattern {} unusable: {}", pattern, u_errorName(status));
        return nullptr;
    }
};

YVDateFormatter::YVDateFormatter(std::string_view pattern, std::string_view locale, TimeZone timeZone)
    : impl_(std::make_unique<Impl>())
{
    impl_->pattern = std::string(pattern);
    impl_->locale = std::string(locale);
    impl_->timeZone = timeZone;
    // The fixed machine locales write Latin digits and no names in numeric fields.
    if (timeZone.offsetSeconds && (locale == kPOSIXLocale || locale == kUSLocale))
        impl_->fixed = YVFixedDatePattern::parse(pattern, *timeZone.offsetSeconds);
}

const YVDateFormatter& YVDateFormatter::cached(std::string_view pattern, std::string_view locale, TimeZone timeZone)
{
    struct Kept
    {
        std::string zoneID; // of the default zone it was made in; empty for a fixed offset
        std::unique_ptr<YVDateFormatter> formatter;
    };
    thread_local std::unordered_map<std::string, Kept> kept;
    std::string key = fmt::format("{}\x1f{}\x1f{}", pattern, locale,
                                  timeZone.offsetSeconds ? std::to_string(*timeZone.offsetSeconds) : "default");
    const std::string zoneID = timeZone.offsetSeconds ? std::string() : defaultZoneID();
    auto found = kept.find(key);
    if (found == kept.end()) {
        if (kept.size() >= kCachedFormatters)
            kept.clear();
        found = kept.emplace(std::move(key), Kept{}).first;
    }
    if (!found->second.formatter || found->second.zoneID != zoneID) {
        found->second.formatter = std::make_unique<YVDateFormatter>(pattern, locale, timeZone);
        found->second.zoneID = zoneID;
    }
    return *found->second.formatter;
}

YVDateFormatter::~YVDateFormatter() = default;
YVDateFormatter::YVDateFormatter(YVDateFormatter&&) noexcept = default;
YVDateFormatter& YVDateFormatter::operator=(YVDateFormatter&&) noexcept = default;

const std::string& YVDateFormatter::pattern() const
{
    return impl_->pattern;
}

std::string YVDateFormatter::stringFromDate(Date date) const
{
    if (impl_->fixed)
        if (auto text = impl_->fixed->format(date))
            return std::move(*text);
    icu::SimpleDateFormat* format = impl_->libraryFormat();
    if (!format)
        return {};
    icu::UnicodeString text;
    format->format(toUDate(date), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::optional<YVDateFormatter::Date> YVDateFormatter::dateFromString(std::string_view text) const
{
    if (text.empty())
        return std::nullopt;
    icu::SimpleDateFormat* format = impl_->libraryFormat();
    if (!format)
        return std::nullopt;
    const icu::UnicodeString input =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::ParsePosition position(0);
    const UDate millis = format->parse(input, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length())
        return std::nullopt;
    // The clock counts nanoseconds in 64 bits (about the years 1678 to 2261); a date outside is no date.
    constexpr auto kLimit = std::chrono::duration_cast<std::chrono::milliseconds>(Date::duration::max()).count();
    if (!std::isfinite(millis) || std::fabs(millis) >= static_cast<UDate>(kLimit)) {
        YVLogWarn(YVLogCategoryLogin, "date text \"{}\" is outside the clock's range; read as no date", text);
        return std::nullopt;
    }
    return fromUDate(millis);
}
