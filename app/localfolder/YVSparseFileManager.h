#pragma once

#include <string>

class YVSparseFileManager
{
public:
    // YES when the path carries the placeholder marker.
    static bool isSparseFile(const std::string& path);
};
