#pragma once

// The sort direction of a drive listing, with its text forms "asc" and "dsc".

#include <optional>
#include <string_view>

enum class FileListOrder { asc, dsc };

// "asc" or "dsc".
std::string_view fileListOrderText(FileListOrder order);
// Exactly "asc" or "dsc"; any other text gives nothing.
std::optional<FileListOrder> fileListOrderFromText(std::string_view text);
