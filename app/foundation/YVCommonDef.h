#pragma once

// General path rules: containment of two paths without regard to case, the folders that may not
// become the sync root, the home volume's size, and the joiner of log message parts. All class
// operations; any thread.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class YVCommonDef
{
public:
    // Results of comparePath.
    static constexpr std::int32_t kSamePath = 0;
    static constexpr std::int32_t kPathInsideBase = 1;
    static constexpr std::int32_t kBaseInsidePath = 2;
    static constexpr std::int32_t kPathsUnrelated = 3;

    // How the path relates to the base, ignoring case (in every locale alike) and composition; a "/"
    // boundary keeps "/a/bc" out of "/a/b". A missing path or base is unrelated.
    static std::int32_t comparePath(std::optional<std::string_view> path, std::optional<std::string_view> base);
    // YES when the path may not be chosen as the sync root: removable media, system folders, hidden
    // folders, the Trash and "/".
    static bool isSpecialFolder(std::string_view path);
    // The user's Trash folder.
    static std::string getTrashDirectory();
    // Mount points of removable media.
    static std::vector<std::string> getListOfEjectableMedia();
    // Total and free (available to the user) bytes of the home folder's volume; 0 when unknown.
    static std::int64_t getLocalDiskSize();
    static std::int64_t getFreeDiskSpaceLeft();
    // The bytes available to the user on the file system that holds the path (statvfs); 0 when unknown.
    static std::int64_t getFreeDiskSpaceLeft(const std::string& path);
    // Where getFreeDiskSpaceLeft(path) reads from: tests set a source; an empty one restores statvfs.
    using FreeSpaceSource = std::function<std::int64_t(const std::string& path)>;
    static void setFreeSpaceSource(FreeSpaceSource source);
    // YES when a path is given and something exists there.
    static bool isExistSyncUrlPath(std::optional<std::string_view> path);
    // Each entry followed by one blank, the last blank dropped: ("[t] <f> ", "text") gives "[t] <f>  text".
    static std::string getLogFormatString(std::initializer_list<std::string_view> entries);
};
