/*
 * Keeps the read-only mark of an item as an extended attribute, where any non-empty value counts
 * as marked. Clearing it may be refused because of the item's mode; setReadOnly then lends the
 * owner write permission, calls itself again and puts the mode back.
 */
#include "app/foundation/YVItemMarks.h"

#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "app/logging/YVLog.h"
#include "platform/files/ExtendedAttributes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int kMaxReadOnlyRemoveRetries = 3;

} // namespace

std::string YVItemMarks::integerMark(std::int32_t value)
{
    // Writes the low byte first whatever the machine's byte order, so 1 becomes the bytes 1, 0, 0,
    // 0.
    const auto bits = static_cast<std::uint32_t>(value);
    return std::string{static_cast<char>(bits & 0xFF), static_cast<char>((bits >> 8) & 0xFF),
                       static_cast<char>((bits >> 16) & 0xFF), static_cast<char>((bits >> 24) & 0xFF)};
}

bool YVItemMarks::hasMark(const std::string& path, const char* name)
{
    // Only the length is asked for, so even a stored integer 0, four bytes long, counts as a mark.
    size_t length = 0;
    return platform::xattr::size(path, name, length).ok() && length > 0;
}

bool YVItemMarks::isReadOnly(const std::string& path)
{
    return hasMark(path, SystemExtensionSupports::YV_XATTR_ReadOnly_Key);
}

void YVItemMarks::setReadOnly(const std::string& path, bool isReadOnly, int retryTimes)
{
    const char* key = SystemExtensionSupports::YV_XATTR_ReadOnly_Key;
    if (isReadOnly) {
        if (platform::FileStatus status = platform::xattr::set(path, key, integerMark(1)); !status)
            YVLogError(YVLogCategoryXattr, "set xattr readonly failed!\npath: {}\nerror: {}", path, status.message);
        return;
    }
    const platform::FileStatus status = platform::xattr::remove(path, key);
    // ENODATA means that there was no mark to remove, which is the state asked for.
    if (status || status.error == ENODATA)
        return;
    if (status.error == EACCES) {
        // The limit ends the recursion when added write permission does not help: counts 0, 1 and
        // 2 try again, 3 gives up.
        if (retryTimes >= kMaxReadOnlyRemoveRetries)
            return;
        // Only the owner's write bit is added, and the item's own mode comes back afterwards; a link
        // is never changed.
        struct stat info
        {
        };
        if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode))
            return;
        // Keeps the permission, set-ID and sticky bits and drops the file type, which is not part
        // of a mode to set.
        const mode_t mode = info.st_mode & 07777;
        if (::fchmodat(AT_FDCWD, path.c_str(), mode | S_IWUSR, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        // The mode is restored only after the nested call has returned, so each level puts back
        // the mode it found.
        setReadOnly(path, false, retryTimes + 1);
        if (::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0)
            YVLogError(YVLogCategoryXattr, "restoring the mode failed!\npath: {}\nerror: {}", path, std::strerror(errno));
        return;
    }
    YVLogError(YVLogCategoryXattr, "remove xattr readonly failed!\npath: {}\nerror: {}", path, status.message);
}
