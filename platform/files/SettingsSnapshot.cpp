#include "platform/files/SettingsSnapshot.h"

#include "platform/files/SettingsFile.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cerrno>

namespace platform {

bool SettingsSnapshot::Signature::operator==(const Signature& other) const
{
    return inode == other.inode && size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
}

SettingsSnapshot::Signature SettingsSnapshot::signatureOf(const std::string& path)
{
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) != 0)
        return {};
    return {info.st_ino, info.st_size, info.st_mtim};
}

SettingsSnapshot::Read SettingsSnapshot::read(const std::string& path)
{
    const Signature signature = signatureOf(path);
    {
        std::lock_guard lock(mutex_);
        if (held_ && path == path_ && signature == signature_)
            return {values_, status_, false};
    }
    // Read without the lock: a reader that logs may come back here for another file of settings.
    nlohmann::json dictionary;
    // A corrupt file reads as the defaults; it is kept beside as a copy and replaced whole.
    const FileStatus status = SettingsFile(path).readRepairing(dictionary);
    auto values = std::make_shared<const nlohmann::json>(std::move(dictionary));
    std::lock_guard lock(mutex_);
    values_ = values;
    status_ = status;
    path_ = path;
    signature_ = signature;
    // After a repair the file changed again: the next read takes the replaced one.
    held_ = status.error != EINVAL;
    return {std::move(values), status, true};
}

void SettingsSnapshot::forget()
{
    std::lock_guard lock(mutex_);
    held_ = false;
}

} // namespace platform
