#pragma once

// Log lines format the text among their arguments escaped (platform/core/TextEscape.h): what comes from outside
// can never end the line or forge another. The format string's own line breaks stay.
//     platform::text::formatLoggable("cannot open {}: {}", path, reason)

#include "platform/core/TextEscape.h"

#include <fmt/core.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace platform::text {

// A text argument, shown escaped.
struct Escaped
{
    std::string_view text;
};

// What a log line formats in place of an argument: text as Escaped, anything else as it is.
template <typename T> decltype(auto) loggable(const T& value)
{
    if constexpr (std::is_convertible_v<const T&, std::string_view>)
        return Escaped{std::string_view(value)};
    else
        return value;
}

template <typename... T> std::string formatLoggable(fmt::format_string<T...> format, T&&... arguments)
{
    return fmt::vformat(format, fmt::make_format_args(loggable(arguments)...));
}

} // namespace platform::text

namespace platform::text {
// The escaped text written as `format` says (width, alignment): out of line, where fmt's writer is.
fmt::format_context::iterator formatEscaped(const fmt::formatter<fmt::string_view>& format, std::string_view text,
                                            fmt::format_context& context);
} // namespace platform::text

template <> struct fmt::formatter<platform::text::Escaped> : fmt::formatter<fmt::string_view>
{
    auto format(const platform::text::Escaped& value, fmt::format_context& context) const
    {
        return platform::text::formatEscaped(*this, value.text, context);
    }
};
