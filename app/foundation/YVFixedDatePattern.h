#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Writes dates of a numeric date pattern ("yyyy-MM-dd'T'HH:mm:ssZZZZZ") at a fixed offset without the
// date library: the upload of every file sends such a date, and making and running the library's formatter
// costs far more time and memory than the text. Only what writes the same text as the library's formatter
// in the fixed machine locales is taken: four-digit years from the Gregorian reform on (earlier dates
// follow the Julian calendar there), two-digit month, day, hour, minute and second, the ISO offset
// ("Z" for GMT, else "+09:00"), quoted and punctuation literals. Everything else is the library's.
class YVFixedDatePattern
{
public:
    using Date = std::chrono::system_clock::time_point;

    // The pattern's fields, or nothing when the pattern or the offset is not one of the above.
    static std::optional<YVFixedDatePattern> parse(std::string_view pattern, std::int32_t offsetSeconds);

    // The text of the date; nothing for a year outside those written here.
    std::optional<std::string> format(Date date) const;

private:
    enum class Field : std::uint8_t { Literal, Year, Month, Day, Hour, Minute, Second, Offset };
    // The field of a run of `count` pattern letters; none for a field not written here.
    static std::optional<Field> fieldOf(char letter, std::size_t count);

    struct Part
    {
        Field field = Field::Literal;
        std::string literal;
    };

    std::vector<Part> parts_;
    std::int32_t offsetSeconds_ = 0;
};
