#include "app/foundation/YVUserDefaults.h"

#include "app/localfolder/SystemExtensionSupports.h"
#include "app/logging/YVLog.h"
#include "platform/core/NoDestructor.h"
#include "platform/files/SettingsFile.h"
#include "platform/files/XdgPaths.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <mutex>

namespace {

// The file's identity and version; a change of any of them means somebody wrote it.
struct FileSignature
{
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};

    bool operator==(const FileSignature& other) const
    {
        return inode == other.inode && size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

FileSignature signatureOf(const std::string& path)
{
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) != 0)
        return {};
    return {info.st_ino, info.st_size, info.st_mtim};
}

struct Cache
{
    std::mutex mutex;
    std::string path;
    FileSignature signature;
    nlohmann::json values = nlohmann::json::object();
};

// Never destroyed: settings are read on worker threads that may still run while the process exits.
Cache& cache()
{
    static platform::NoDestructor<Cache> instance;
    return *instance;
}

// The current dictionary, read again when the path or the file changed.
nlohmann::json snapshot()
{
    Cache& c = cache();
    const std::string path = YVUserDefaults::path();
    std::lock_guard<std::mutex> guard(c.mutex);
    const FileSignature signature = signatureOf(path);
    if (path != c.path || !(signature == c.signature)) {
        platform::SettingsFile file(path);
        if (platform::FileStatus status = file.read(c.values); !status && status.error != ENOENT)
            YVLogError(YVLogCategoryLocalPlist, "user defaults unreadable, using defaults: {}", status.message);
        c.path = path;
        c.signature = signature;
    }
    return c.values;
}

// This process changed the file: the next read takes it from disk, whatever its time stamp says.
void invalidate()
{
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.mutex);
    c.path.clear();
}

bool ensureFolder(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::filesystem::create_directories(folder, error);
    if (error) {
        YVLogError(YVLogCategoryLocalPlist, "cannot create {}: {}", folder.string(), error.message());
        return false;
    }
    return true;
}

} // namespace

std::string YVUserDefaults::path()
{
    const std::string config = platform::xdg::configHome();
    if (config.empty())
        return {};
    const std::string id = SystemExtensionSupports::DriveBundleID;
    return config + "/" + id + "/" + id + ".plist";
}

nlohmann::json YVUserDefaults::objectForKey(const std::string& key)
{
    const nlohmann::json values = snapshot();
    const auto found = values.find(key);
    return found == values.end() ? nlohmann::json() : *found;
}

bool YVUserDefaults::hasKey(const std::string& key)
{
    return !objectForKey(key).is_null();
}

bool YVUserDefaults::boolForKey(const std::string& key)
{
    return boolValue(objectForKey(key), false);
}

bool YVUserDefaults::boolValue(const nlohmann::json& value, bool fallback)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0;
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        return text == "YES" || text == "true" || text == "1";
    }
    return fallback;
}

std::optional<std::string> YVUserDefaults::stringForKey(const std::string& key)
{
    const nlohmann::json value = objectForKey(key);
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<int64_t>());
    if (value.is_number_unsigned())
        return std::to_string(value.get<uint64_t>());
    if (value.is_number_float())
        return value.dump();
    return std::nullopt;
}

int64_t YVUserDefaults::integerForKey(const std::string& key)
{
    const nlohmann::json value = objectForKey(key);
    if (value.is_number())
        return value.get<int64_t>();
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    return 0;
}

double YVUserDefaults::doubleForKey(const std::string& key)
{
    const nlohmann::json value = objectForKey(key);
    if (value.is_number())
        return value.get<double>();
    return 0;
}

bool YVUserDefaults::setObject(const std::string& key, const nlohmann::json& value)
{
    return update([&](nlohmann::json& values) {
        if (value.is_null())
            return values.erase(key) > 0;
        values[key] = value;
        return true;
    });
}

bool YVUserDefaults::removeObjectForKey(const std::string& key)
{
    return setObject(key, nullptr);
}

bool YVUserDefaults::update(const std::function<bool(nlohmann::json&)>& change)
{
    const std::string path = YVUserDefaults::path();
    if (path.empty() || !ensureFolder(path)) {
        YVLogError(YVLogCategoryLocalPlist, "user defaults have no folder; change not kept");
        return false;
    }
    platform::SettingsFile file(path);
    const platform::FileStatus status = file.update(change);
    invalidate();
    if (!status) {
        YVLogError(YVLogCategoryLocalPlist, "user defaults not written: {}", status.message);
        return false;
    }
    return true;
}
