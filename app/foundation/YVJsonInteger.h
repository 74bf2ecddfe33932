#pragma once

// A whole integer read from a JSON value: a number, or a text of decimal digits (with an optional sign) and
// nothing else. Include only where the JSON library is included already; it works for both of its object
// kinds (plain and insertion-ordered).

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

template <typename Json> std::optional<std::int64_t> YVJsonInteger(const Json& value)
{
    if (value.is_number_integer())
        return value.template get<std::int64_t>();
    if (!value.is_string())
        return std::nullopt;
    const auto& text = value.template get_ref<const std::string&>();
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}
