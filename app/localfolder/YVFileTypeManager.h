#pragma once

#include <string>

// Attribute marks of single items of the sync root: the placeholder marker and the read-only mark.
// Any thread may call these; the file system orders concurrent writes of one attribute.
class YVFileTypeManager
{
public:
    // YES when the read-only mark is present with a value of at least one byte.
    static bool isSetReadOnlyAttrForPath(const std::string& path);
    // YES writes the mark (the 4-byte integer 1); NO removes it. A removal refused for lack of write
    // permission makes the item writable for its owner for the moment, tries again (at most three more
    // times) and restores the item's mode. A missing mark is no failure; other failures are logged.
    static void setPath(const std::string& path, bool isReadOnly);
    static void setPath(const std::string& path, bool isReadOnly, int retryTimes);
    // YES when the placeholder marker is present with a value of at least one byte.
    static bool isSparseFileOf(const std::string& path);
    // 0 for a placeholder, 1 for any other path.
    static int getTypeOfFile(const std::string& path);
};
