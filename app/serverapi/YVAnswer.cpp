/*
 * Reads single fields out of JSON answers without failing on an unexpected type: a missing or
 * unsuitable value becomes 0 or an empty string. Integers, fractions, texts and booleans go
 * through one conversion, which clamps to the signed 64-bit range instead of overflowing.
 */
#include "app/serverapi/YVAnswer.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <limits>

namespace {

int64_t integerOfText(const std::string& text)
{
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    int64_t value = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        const int digit = text[at] - '0';
        // Tested before multiplying, since signed overflow is undefined: at 922337203685477580 a
        // next digit 7 still fits, while 8 clamps.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10)
            return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

int64_t integerOfDouble(double number)
{
    if (std::isnan(number))
        return 0;
    // As a double the maximum rounds up to 2^63, so >= also stops 2^63 itself, which the cast
    // could not hold.
    if (number >= static_cast<double>(std::numeric_limits<int64_t>::max()))
        return std::numeric_limits<int64_t>::max();
    if (number <= static_cast<double>(std::numeric_limits<int64_t>::min()))
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(number);
}

} // namespace

int64_t YVAnswer::integerValue(const nlohmann::json& value)
{
    // is_number_integer() also holds for unsigned values, so those above the signed maximum are
    // clamped before the signed read.
    if (value.is_number_integer())
        return value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : value.get<int64_t>();
    if (value.is_number_float())
        return integerOfDouble(value.get<double>());
    if (value.is_string())
        return integerOfText(value.get_ref<const std::string&>());
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    return 0;
}

// An absent code reads as 0, just like an explicit 0; a text code such as "21" reads as 21.
int64_t YVAnswer::code(const nlohmann::json& answer)
{
    if (!answer.is_object())
        return 0;
    const auto found = answer.find("code");
    return found == answer.end() ? 0 : integerValue(*found);
}

std::string YVAnswer::message(const nlohmann::json& answer)
{
    return text(answer, "message");
}

std::string YVAnswer::text(const nlohmann::json& answer, const char* key)
{
    if (!answer.is_object())
        return {};
    const auto found = answer.find(key);
    return found != answer.end() && found->is_string() ? found->get<std::string>() : std::string();
}
