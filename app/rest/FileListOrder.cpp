/*
 * Turns the sort direction into text and back through the same two constants; matching is exact,
 * so "ASC" or "desc" gives nothing.
 */
#include "app/rest/FileListOrder.h"

namespace {

constexpr std::string_view kAscending = "asc";
constexpr std::string_view kDescending = "dsc";

} // namespace

std::string_view fileListOrderText(FileListOrder order)
{
    return order == FileListOrder::asc ? kAscending : kDescending;
}

std::optional<FileListOrder> fileListOrderFromText(std::string_view text)
{
    if (text == kAscending)
        return FileListOrder::asc;
    if (text == kDescending)
        return FileListOrder::dsc;
    return std::nullopt;
}
