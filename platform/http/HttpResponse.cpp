/*
 * Reads the start position out of a Content-Range value, so a resumed download can be checked
 * against its partial file.
 */
#include "platform/http/HttpResponse.h"

#include <charconv>

namespace platform {

std::optional<std::int64_t> contentRangeStart(std::string_view contentRange)
{
    constexpr std::string_view kUnit = "bytes ";
    if (!contentRange.starts_with(kUnit))
        return std::nullopt;
    const std::string_view range = contentRange.substr(kUnit.size());
    std::int64_t start = 0;
    const auto [end, error] = std::from_chars(range.data(), range.data() + range.size(), start);
    if (error != std::errc() || end == range.data() || end == range.data() + range.size() || *end != '-')
        return std::nullopt;
    return start;
}

} // namespace platform
