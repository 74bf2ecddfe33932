#include "app/foundation/YVPreferencesStore.h"

#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/logging/YVLog.h"
#include "platform/core/NoDestructor.h"
#include "platform/files/SettingsSnapshot.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cerrno>

namespace YVPreferencesStore {

std::optional<std::string> stringValue(const nlohmann::json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    return std::nullopt;
}

nlohmann::json lookup(const nlohmann::json& dictionary, const std::string& key)
{
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? nlohmann::json() : *found;
}

// Compact JSON of settings for a log line. Settings files may hold texts that are not UTF-8, which plain
// JSON text cannot carry: those bytes are written as U+FFFD instead of failing the caller.
std::string logText(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Ids and names that become path components must be one plain component.
bool isSafeComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool pathExists(const std::string& path)
{
    struct stat info
    {
    };
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// ---- per-user configuration file ------------------------------------------------------------------

namespace {

// Never destroyed: settings are read on worker threads that may still run while the process exits.
platform::SettingsSnapshot& userConfigCache()
{
    static platform::NoDestructor<platform::SettingsSnapshot> instance;
    return *instance;
}

} // namespace

std::shared_ptr<const nlohmann::json> readUserConfig()
{
    const std::string path = YVPreferences::userConfigPath();
    // Kept while the file stays the same: the sync root is asked for every file synced.
    const auto read = userConfigCache().read(path);
    if (!read.status) {
        YVLogInfo(YVLogCategoryLocalPlist, "user config data is empty. user config path {}", path);
        if (read.status.error != ENOENT)
            YVLogError(YVLogCategoryLocalPlist, "user config unreadable, reading defaults: {}", read.status.message);
    }
    return read.values;
}

bool userConfigBool(const char* key, bool fallback)
{
    return YVUserDefaults::boolValue(lookup(*readUserConfig(), key), fallback);
}

} // namespace YVPreferencesStore
