#pragma once

#include <optional>
#include <string>

namespace platform {

// The item's creation (birth) time in seconds since 1970, following symbolic links, or nothing when the
// item is missing or its file system does not record one. Linux offers no way to set it.
std::optional<double> birthTime(const std::string& path);

} // namespace platform
