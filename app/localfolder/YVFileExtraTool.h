#pragma once

#include <string>

// Folder flags of the sync root, stored as archived records (the number 1). Writes of the flags are
// ordered on one serial queue, "drive-manager-sparsefilecountQueue"; adding waits for its write.
class YVFileExtraTool
{
public:
    // Marks a folder in which placeholders may stand. A "/" is appended when missing.
    static bool addSparsefileFlagKeyForFolder(const std::string& folderPath);
    // Marks a root folder or a container the application created in one.
    static bool addPlacefolderRootfolderFlag(const std::string& folderPath);
    // YES when the root-folder flag holds the number 1. Read directly, not on the queue.
    static bool getPlacefolderRootfolderFlag(const std::string& path);
};
