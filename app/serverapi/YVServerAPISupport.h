#pragma once

// What the connector and the data model's parts share for the optional texts of their parameters.

#include <optional>
#include <string>

namespace yvserverapi {

// A text that is given and not empty.
inline bool isPresent(const std::optional<std::string>& text)
{
    return text.has_value() && !text->empty();
}

} // namespace yvserverapi
