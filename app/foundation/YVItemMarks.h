#pragma once

#include <cstdint>
#include <string>

// The marks of local items in extended attributes (the names of SystemExtensionSupports): an integer mark is a
// 4-byte signed integer in little-endian order. The local folder sets them; the foundation clears the
// read-only mark before an item goes to the Trash.
class YVItemMarks
{
public:
    static std::string integerMark(std::int32_t value);
    // YES when the item carries the attribute with a value.
    static bool hasMark(const std::string& path, const char* name);

    static bool isReadOnly(const std::string& path);
    // Sets or clears the read-only mark. A removal the item's mode refuses is retried (up to 3 times) with the
    // owner's write bit added, and the item's own mode comes back afterwards; a link is never changed.
    static void setReadOnly(const std::string& path, bool isReadOnly, int retryTimes = 0);
};
