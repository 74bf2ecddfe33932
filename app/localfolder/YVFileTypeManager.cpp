#include "app/localfolder/YVFileTypeManager.h"

#include "app/localfolder/SystemExtensionSupports.h"
#include "app/logging/YVLog.h"
#include "platform/files/ExtendedAttributes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

namespace {

constexpr int kMaxRemoveRetries = 3;

// The integer marks are 4-byte signed integers in little-endian order.
std::string integerMark(int32_t value)
{
    const auto bits = static_cast<uint32_t>(value);
    return std::string{static_cast<char>(bits & 0xFF), static_cast<char>((bits >> 8) & 0xFF),
                       static_cast<char>((bits >> 16) & 0xFF), static_cast<char>((bits >> 24) & 0xFF)};
}

bool hasNonEmptyAttribute(const std::string& path, const char* name)
{
    size_t length = 0;
    return platform::xattr::size(path, name, length).ok() && length > 0;
}

} // namespace

bool YVFileTypeManager::isSetReadOnlyAttrForPath(const std::string& path)
{
    return hasNonEmptyAttribute(path, SystemExtensionSupports::YV_XATTR_ReadOnly_Key);
}

void YVFileTypeManager::setPath(const std::string& path, bool isReadOnly)
{
    setPath(path, isReadOnly, 0);
}

void YVFileTypeManager::setPath(const std::string& path, bool isReadOnly, int retryTimes)
{
    const char* key = SystemExtensionSupports::YV_XATTR_ReadOnly_Key;
    if (isReadOnly) {
        if (platform::FileStatus status = platform::xattr::set(path, key, integerMark(1)); !status)
            YVLogError(YVLogCategoryXattr, "set xattr readonly failed!\npath: {}\nerror: {}", path, status.message);
        return;
    }
    const platform::FileStatus status = platform::xattr::remove(path, key);
    if (status || status.error == ENODATA)
        return;
    if (status.error == EACCES) {
        if (retryTimes >= kMaxRemoveRetries)
            return;
        // Only the owner's write bit is added, and the item's own mode comes back afterwards.
        struct stat info
        {
        };
        if (::stat(path.c_str(), &info) != 0)
            return;
        const mode_t mode = info.st_mode & 07777;
        ::chmod(path.c_str(), mode | S_IWUSR);
        setPath(path, false, retryTimes + 1);
        ::chmod(path.c_str(), mode);
        return;
    }
    YVLogError(YVLogCategoryXattr, "remove xattr readonly failed!\npath: {}\nerror: {}", path, status.message);
}

bool YVFileTypeManager::isSparseFileOf(const std::string& path)
{
    return hasNonEmptyAttribute(path, SystemExtensionSupports::placeholderKey);
}

int YVFileTypeManager::getTypeOfFile(const std::string& path)
{
    return isSparseFileOf(path) ? 0 : 1;
}
