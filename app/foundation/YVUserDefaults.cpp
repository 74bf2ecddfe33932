#include "app/foundation/YVUserDefaults.h"

#include "app/logging/YVLog.h"
#include "platform/core/NoDestructor.h"
#include "platform/files/SettingsFile.h"
#include "platform/files/UserDefaultsFile.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <memory>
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
    // Shared with readers, never changed once made: a read copies only the value it asks for.
    std::shared_ptr<const nlohmann::json> values = std::make_shared<const nlohmann::json>(nlohmann::json::object());
};

// Never destroyed: settings are read on worker threads that may still run while the process exits.
Cache& cache()
{
    static platform::NoDestructor<Cache> instance;
    return *instance;
}

// The current dictionary, read again when the path or the file changed. The file is read and the failure
// logged without the cache's lock: the log line looks up the log folder, which reads these defaults again.
std::shared_ptr<const nlohmann::json> snapshot()
{
    Cache& c = cache();
    const std::string path = YVUserDefaults::path();
    const FileSignature signature = signatureOf(path);
    {
        std::lock_guard<std::mutex> guard(c.mutex);
        if (path == c.path && signature == c.signature)
            return c.values;
    }
    nlohmann::json read;
    // A corrupt file reads as the defaults; it is kept beside as a copy and replaced whole.
    const platform::FileStatus status = platform::SettingsFile(path).readRepairing(read);
    auto values = std::make_shared<const nlohmann::json>(std::move(read));
    {
        std::lock_guard<std::mutex> guard(c.mutex);
        c.values = values;
        c.path = path;
        // After a repair the file changed again: the next read takes the replaced one.
        c.signature = status.error == EINVAL ? signatureOf(path) : signature;
    }
    if (!status && status.error != ENOENT)
        YVLogError(YVLogCategoryLocalPlist, "user defaults unreadable, using defaults: {}", status.message);
    return values;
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
    return platform::UserDefaultsFile::path();
}

nlohmann::json YVUserDefaults::objectForKey(const std::string& key)
{
    const auto values = snapshot();
    const auto found = values->find(key);
    return found == values->end() ? nlohmann::json() : *found;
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

std::optional<int64_t> YVUserDefaults::integerValue(const nlohmann::json& value)
{
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<int64_t>();
    bool inRange = false;
    if (value.is_number_unsigned()) {
        inRange = value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    } else if (value.is_number_float()) {
        // 2^63 is exact as a double; every double below it and at least -2^63 converts without overflow.
        const double real = value.get<double>();
        inRange = real >= -9223372036854775808.0 && real < 9223372036854775808.0;
    } else {
        return std::nullopt;
    }
    if (!inRange) {
        YVLogWarn(YVLogCategoryLocalPlist, "setting {} is outside the 64-bit integer range; read as no value",
                  value.dump());
        return std::nullopt;
    }
    return value.is_number_float() ? static_cast<int64_t>(value.get<double>())
                                   : static_cast<int64_t>(value.get<uint64_t>());
}

int64_t YVUserDefaults::integerForKey(const std::string& key)
{
    const nlohmann::json value = objectForKey(key);
    if (value.is_number())
        return integerValue(value).value_or(0);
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

std::chrono::milliseconds YVUserDefaults::secondsForKey(const std::string& key, double fallbackSeconds)
{
    constexpr double kDay = 24 * 3600;
    double seconds = fallbackSeconds;
    if (hasKey(key)) {
        const double stored = doubleForKey(key);
        if (stored > 0 && stored <= kDay)
            seconds = stored;
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
}
