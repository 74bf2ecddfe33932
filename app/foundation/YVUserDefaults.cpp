/*
 * Reads and changes the application's stored settings through a cached copy of the property list.
 * The typed getters fetch a value with objectForKey, which looks it up in one shared read-only
 * snapshot, and then convert it by its JSON type. Setting and removing a key both end in update,
 * which edits the dictionary through the settings file and then drops the cached copy, so that a
 * later read sees the change.
 */
#include "app/foundation/YVUserDefaults.h"

#include "app/logging/YVLog.h"
#include "platform/core/NoDestructor.h"
#include "platform/files/SettingsFile.h"
#include "platform/files/SettingsSnapshot.h"
#include "platform/files/UserDefaultsFile.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>

namespace {

// Never destroyed: settings are read on worker threads that may still run while the process exits.
platform::SettingsSnapshot& cache()
{
    static platform::NoDestructor<platform::SettingsSnapshot> instance;
    return *instance;
}

// The current dictionary, read again when the path or the file changed. The failure is logged without the
// cache's lock: the log line looks up the log folder, which reads these defaults again.
std::shared_ptr<const nlohmann::json> snapshot()
{
    auto read = cache().read(YVUserDefaults::path());
    // A missing file (ENOENT) is the ordinary state before anything has been stored, so it gives
    // no log line.
    if (read.fresh && !read.status && read.status.error != ENOENT)
        YVLogError(YVLogCategoryLocalPlist, "user defaults unreadable, using defaults: {}", read.status.message);
    return std::move(read.values);
}

// This process changed the file: the next read takes it from disk, whatever its time stamp says.
void invalidate()
{
    cache().forget();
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
    // The shared pointer keeps this dictionary alive until the value is copied out, even if
    // another thread invalidates the cache meanwhile.
    const auto values = snapshot();
    const auto found = values->find(key);
    return found == values->end() ? nlohmann::json() : *found;
}

// A stored null counts as absent, because objectForKey answers null in both cases.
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
    // is_number_integer is also true for unsigned numbers, so they are excluded here and compared
    // with the signed maximum below; converted directly, 9223372036854775808 would turn negative.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<int64_t>();
    bool inRange = false;
    if (value.is_number_unsigned()) {
        inRange = value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    } else if (value.is_number_float()) {
        // 2^63 is exact as a double; every double below it and at least -2^63 converts without overflow.
        const double real = value.get<double>();
        // NaN fails both comparisons and so counts as out of range. The test must come before the
        // cast, which is undefined for a real that does not fit. 3.9 passes and becomes 3, -3.9
        // becomes -3.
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

// A number that integerValue rejects reads as 0, just like a missing key. Text is not parsed, so a
// stored "5" is 0 too.
int64_t YVUserDefaults::integerForKey(const std::string& key)
{
    const nlohmann::json value = objectForKey(key);
    if (value.is_number())
        return integerValue(value).value_or(0);
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    return 0;
}

// Unlike in integerForKey, a stored boolean reads as 0 here, even YES.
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
        // Erasing an absent key answers false, which tells update that there is nothing to write.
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
    const platform::FileStatus status = file.updateIfChanged(change);
    // Runs before the status is checked, so the cached copy is dropped after a failed write too.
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
        // Text, zero, negative numbers and NaN leave the fallback in place, and so does 90000,
        // which is above 86400; a stored 1.5 gives 1500 ms. If the key vanishes between the two
        // reads, doubleForKey answers 0 and the fallback stands. The fallback itself is not
        // range-checked.
        if (stored > 0 && stored <= kDay)
            seconds = stored;
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
}
