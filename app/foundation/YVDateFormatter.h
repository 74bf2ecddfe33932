#pragma once

// A date pattern with a locale and a time zone, for writing dates as text and reading them back.
// Patterns are the usual date-pattern letters ("yyyy-MM-dd'T'HH:mm:ssZZZZZ"). Reading is strict: the
// whole text must match the pattern. One formatter is meant for one thread at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class YVDateFormatter
{
public:
    using Date = std::chrono::system_clock::time_point;

    // Locales: fixed machine-readable formats, US English, and the locale-neutral system locale.
    static constexpr std::string_view kPOSIXLocale = "en_US_POSIX";
    static constexpr std::string_view kUSLocale = "en_US";
    static constexpr std::string_view kSystemLocale = "";

    // The machine's default time zone, or a fixed offset east of GMT that ignores the machine's zone.
    struct TimeZone
    {
        std::optional<std::int32_t> offsetSeconds;
        static TimeZone defaultZone() { return {}; }
        static TimeZone fixedOffset(std::int32_t seconds) { return {seconds}; }
    };

    YVDateFormatter(std::string_view pattern, std::string_view locale, TimeZone timeZone);
    // The calling thread's formatter for this pattern, locale and zone, made on first use and kept: making
    // one costs far more than a date. Use it on this thread only, and not after the next call here. A
    // formatter of the default zone is made again when the default zone has changed.
    static const YVDateFormatter& cached(std::string_view pattern, std::string_view locale, TimeZone timeZone);
    ~YVDateFormatter();
    YVDateFormatter(YVDateFormatter&&) noexcept;
    YVDateFormatter& operator=(YVDateFormatter&&) noexcept;

    const std::string& pattern() const;
    // The date as text; an empty string when the pattern could not be set up.
    std::string stringFromDate(Date date) const;
    // The date the whole text stands for; nullopt when it does not match the pattern.
    std::optional<Date> dateFromString(std::string_view text) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
