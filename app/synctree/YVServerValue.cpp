/*
 * Reads loosely typed JSON values as integers, booleans, text or optional numbers, with a fallback
 * for a value of another kind. The readers take a pointer, so the result of find can be passed
 * straight in, nullptr standing for an absent key. Text read as an integer, boolean or number
 * first loses its leading blanks and one sign. No state is kept between calls.
 */
#include "app/synctree/YVServerValue.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <limits>

namespace YVServerValue {
namespace {

std::string_view skipBlanksAndSign(std::string_view text, bool& negative)
{
    size_t at = 0;
    // The cast matters: std::isspace is undefined for a negative char, which a byte of non-ASCII
    // text can be.
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    return text.substr(at);
}

std::int64_t leadingInteger(std::string_view text)
{
    bool negative = false;
    text = skipBlanksAndSign(text, negative);
    // Saturates like the system's integer reading of text instead of overflowing.
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        const int digit = c - '0';
        // Tested before multiplying, so value * 10 + digit cannot overflow: after
        // 922337203685477580 a 7 still fits, an 8 saturates.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

bool isNumericText(std::string_view text)
{
    bool negative = false;
    text = skipBlanksAndSign(text, negative);
    // One digit after the sign is enough: "-12ab" passes and reads as -12, while "-" and "ab"
    // fail.
    return !text.empty() && text.front() >= '0' && text.front() <= '9';
}

std::int64_t fromDouble(double value)
{
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value))
        return 0;
    // The bound lies a little under 2^63 (about 9.223e18), so no value outside the integer range
    // reaches the cast.
    if (value >= 9.2e18)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.2e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

} // namespace

// The pointer refers into `object` and is valid only while that element lives. A key holding null
// gives a pointer to the null value, not nullptr.
const nlohmann::json* find(const nlohmann::json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool isNull(const nlohmann::json* value)
{
    return value != nullptr && value->is_null();
}

bool isPresent(const nlohmann::json* value)
{
    return value != nullptr && !value->is_null();
}

std::int64_t integerValue(const nlohmann::json* value)
{
    if (value == nullptr)
        return 0;
    // is_number_integer also holds for unsigned values; those above the signed maximum are capped,
    // as the conversion would turn them negative.
    if (value->is_number_integer())
        return value->is_number_unsigned() && value->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()
                   ? std::numeric_limits<std::int64_t>::max()
                   : value->get<std::int64_t>();
    if (value->is_number_float())
        return fromDouble(value->get<double>());
    if (value->is_boolean())
        return value->get<bool>() ? 1 : 0;
    if (value->is_string())
        return leadingInteger(value->get_ref<const std::string&>());
    return 0;
}

bool boolValue(const nlohmann::json* value)
{
    if (value == nullptr)
        return false;
    if (value->is_boolean())
        return value->get<bool>();
    if (value->is_number_integer())
        return value->get<std::int64_t>() != 0;
    if (value->is_number_float())
        return value->get<double>() != 0;
    if (!value->is_string())
        return false;
    bool negative = false;
    std::string_view text = skipBlanksAndSign(value->get_ref<const std::string&>(), negative);
    // Without this "01" would be judged by its zero; now it is judged by the 1, and "00" ends up
    // empty, hence false.
    while (!text.empty() && text.front() == '0')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    const char c = text.front();
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::optional<std::string> text(const nlohmann::json* value)
{
    if (value == nullptr)
        return std::nullopt;
    if (value->is_string())
        return value->get<std::string>();
    if (value->is_number_integer())
        return std::to_string(integerValue(value));
    if (value->is_number_float())
        return value->dump();
    return std::nullopt;
}

std::optional<std::int64_t> number(const nlohmann::json* value)
{
    if (value == nullptr)
        return std::nullopt;
    if (value->is_number() || value->is_boolean())
        return integerValue(value);
    // The check keeps text without a number apart from a real zero: "abc" gives nothing, "0" gives
    // 0.
    if (value->is_string() && isNumericText(value->get_ref<const std::string&>()))
        return integerValue(value);
    return std::nullopt;
}

} // namespace YVServerValue
