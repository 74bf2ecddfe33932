#include "platform/files/SettingsSnapshot.h"

#include "platform/files/SettingsFile.h"

#include <nlohmann/json.hpp>

#include <cerrno>

namespace platform {

SettingsSnapshot::Read SettingsSnapshot::read(const std::string& path)
{
    const auto version = FileVersion::of(path);
    {
        std::lock_guard lock(mutex_);
        if (held_ && path == path_ && version == version_)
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
    version_ = version;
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
