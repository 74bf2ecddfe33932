#pragma once

#include <memory>
#include <string>

class YVMergeFolder;

// Attribute marks of items of the sync root: the placeholder marker, the read-only mark and the malware
// mark. Any thread may call these; the file system orders concurrent writes of one attribute. No call
// follows a symbolic link: at a link it fails and nothing the link points to changes.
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
    // Type 0 writes the placeholder marker (the 4-byte integer 0) on a file; a folder is refused, with
    // the call stack logged as fatal. Any other type removes the marker and answers YES.
    static bool setFile(const std::string& path, int type);
    // Writes the malware mark (the 4-byte integer 1); a failure is logged.
    static void setFileMalware(const std::string& path);
    // Writes or removes the read-only mark on the folder and spreads it, with the nodes' read-only
    // flags, over the files and sub-folders of share and group folders (shared drives: a sub-folder
    // that is its own share root follows its own member share). Other kinds: the folder only.
    static void setFolderReadOnly(const std::shared_ptr<YVMergeFolder>& folder, bool isReadOnly);
    // YES when the placeholder marker is present with a value of at least one byte.
    static bool isSparseFileOf(const std::string& path);
    // 0 for a placeholder, 1 for any other path.
    static int getTypeOfFile(const std::string& path);
};
