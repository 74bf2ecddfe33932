/*
 * Turns a date pattern once into a list of literal and field parts, then writes any number of
 * dates from that list with plain calendar arithmetic. parse walks the pattern from left to right
 * and gives up at the first element it does not cover, so a pattern is taken whole or not at all.
 * format shifts the date by the stored offset and appends the parts in order, changing nothing in
 * the object.
 */
#include "app/foundation/YVFixedDatePattern.h"

#include <fmt/format.h>

#include <cstdlib>
#include <utility>

namespace {

// The first and last years written here: the library's calendar is Julian before October 1582, and it
// writes years beyond four digits in full.
constexpr int kFirstYear = 1583;
constexpr int kLastYear = 9999;

// The fields written here: the letter and its exact count.
struct FieldLetters
{
    char letter;
    std::size_t count;
};

// Compares ASCII ranges because the answer of isalpha depends on the current C locale.
bool isPatternLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

std::optional<YVFixedDatePattern::Field> YVFixedDatePattern::fieldOf(char letter, std::size_t count)
{
    static constexpr std::pair<FieldLetters, Field> kFields[] = {
        {{'y', 4}, Field::Year},   {{'M', 2}, Field::Month},  {{'d', 2}, Field::Day},     {{'H', 2}, Field::Hour},
        {{'m', 2}, Field::Minute}, {{'s', 2}, Field::Second}, {{'Z', 5}, Field::Offset}};
    // The count must fit exactly: "MM" is a month, while "M" and "MMM" find no entry and make
    // parse give up.
    for (const auto& [letters, field] : kFields)
        if (letters.letter == letter && letters.count == count)
            return field;
    return std::nullopt;
}

std::optional<YVFixedDatePattern> YVFixedDatePattern::parse(std::string_view pattern, std::int32_t offsetSeconds)
{
    // Offsets with seconds are written with their seconds by the library's formatter.
    if (offsetSeconds % 60 != 0)
        return std::nullopt;
    YVFixedDatePattern fixed;
    fixed.offsetSeconds_ = offsetSeconds;
    // Extends the last part if it is a literal, so neighbouring pieces of text such as a dash
    // followed by 'T' become the single part "-T".
    const auto addLiteral = [&fixed](std::string_view text) {
        if (fixed.parts_.empty() || fixed.parts_.back().field != Field::Literal)
            fixed.parts_.push_back(Part{});
        fixed.parts_.back().literal += text;
    };
    for (std::size_t at = 0; at < pattern.size();) {
        const char c = pattern[at];
        if (c == '\'') {
            // '' is a quote; 'text' is literal text, with '' inside for a quote.
            if (at + 1 < pattern.size() && pattern[at + 1] == '\'') {
                addLiteral("'");
                at += 2;
                continue;
            }
            std::string text;
            std::size_t end = at + 1;
            // Stops with `end` on the closing quote. In 'o''clock' the second quote is followed by
            // another, so one quote is added, both are passed and the text is "o'clock".
            for (;; ++end) {
                if (end >= pattern.size())
                    return std::nullopt; // unterminated quote: the library's to judge
                if (pattern[end] != '\'')
                    text += pattern[end];
                else if (end + 1 < pattern.size() && pattern[end + 1] == '\'')
                    text += pattern[++end];
                else
                    break;
            }
            addLiteral(text);
            at = end + 1;
            continue;
        }
        if (!isPatternLetter(c)) {
            // Characters outside ASCII are accepted only inside quotes.
            if (static_cast<unsigned char>(c) >= 0x80)
                return std::nullopt;
            addLiteral(std::string_view(&pattern[at], 1));
            ++at;
            continue;
        }
        // A run ends where the letter changes, so "yyyyMMdd" gives runs of 4, 2 and 2 even without
        // separators.
        std::size_t count = 1;
        while (at + count < pattern.size() && pattern[at + count] == c)
            ++count;
        at += count;
        const auto field = fieldOf(c, count);
        if (!field)
            return std::nullopt;
        fixed.parts_.push_back(Part{*field, {}});
    }
    return fixed;
}

std::optional<std::string> YVFixedDatePattern::format(Date date) const
{
    using namespace std::chrono;
    // Whole seconds, rounded down as the library's calendar does (dates before 1970 too).
    const sys_seconds local = floor<seconds>(date) + seconds(offsetSeconds_);
    // Rounding the day down as well keeps the time of day from going negative: one second before
    // 1970 gives the day 1969-12-31 and 86399 seconds, which is 23:59:59.
    const sys_days day = floor<days>(local);
    const year_month_day ymd(day);
    const hh_mm_ss<seconds> time(local - day);
    const int yearNumber = static_cast<int>(ymd.year());
    // The year is tested after the offset was added, so the local year decides: 1582-12-31 20:00
    // GMT at +09:00 is already 1583 and is written.
    if (yearNumber < kFirstYear || yearNumber > kLastYear)
        return std::nullopt;
    std::string text;
    for (const Part& part : parts_) {
        switch (part.field) {
        case Field::Literal:
            text += part.literal;
            break;
        case Field::Year:
            text += fmt::format("{:04}", yearNumber);
            break;
        case Field::Month:
            text += fmt::format("{:02}", static_cast<unsigned>(ymd.month()));
            break;
        case Field::Day:
            text += fmt::format("{:02}", static_cast<unsigned>(ymd.day()));
            break;
        case Field::Hour:
            text += fmt::format("{:02}", time.hours().count());
            break;
        case Field::Minute:
            text += fmt::format("{:02}", time.minutes().count());
            break;
        case Field::Second:
            text += fmt::format("{:02}", time.seconds().count());
            break;
        case Field::Offset: {
            if (offsetSeconds_ == 0) {
                text += 'Z';
                break;
            }
            // The sign is written separately from the absolute value, since an offset of -1800 has
            // zero hours and would lose it. For -12600 there are 210 minutes, giving "-03:30".
            const int minutes = std::abs(offsetSeconds_) / 60;
            text += fmt::format("{}{:02}:{:02}", offsetSeconds_ < 0 ? '-' : '+', minutes / 60, minutes % 60);
            break;
        }
        }
    }
    return text;
}
