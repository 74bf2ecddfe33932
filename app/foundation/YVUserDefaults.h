#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The application's user defaults: settings of this account that do not depend on the drive user,
// kept as one XML property list, "$XDG_CONFIG_HOME/<bundle id>/<bundle id>.plist".
//
// Reads come from an in-memory copy that is refreshed whenever the file on disk changed. Every change
// is written through at once (read-modify-write under a lock, atomic replace), so nothing waits for a
// flush and concurrent writers never lose each other's keys. Safe on any thread.
class YVUserDefaults
{
public:
    static std::string path();

    // The stored value, or null when absent.
    static nlohmann::json objectForKey(const std::string& key);
    static bool hasKey(const std::string& key);
    // Absent reads as NO; see boolValue.
    static bool boolForKey(const std::string& key);
    // Absent or not a string or number: nothing; a number becomes its decimal text.
    static std::optional<std::string> stringForKey(const std::string& key);
    static int64_t integerForKey(const std::string& key);
    static double doubleForKey(const std::string& key);
    // A stored number of seconds, more than 0 and at most a day, as milliseconds; `fallbackSeconds` for
    // anything else.
    static std::chrono::milliseconds secondsForKey(const std::string& key, double fallbackSeconds);

    // Stores the value; null removes the key. False (and a log line) when the file cannot be written.
    static bool setObject(const std::string& key, const nlohmann::json& value);
    static bool removeObjectForKey(const std::string& key);
    // Changes several keys in one locked step; `change` answers false to write nothing.
    static bool update(const std::function<bool(nlohmann::json&)>& change);
    // How a stored setting reads as YES or NO: a boolean as it is, a number YES when not 0, the texts
    // "YES", "true" and "1" YES and other texts NO; `fallback` for null and for lists and dictionaries.
    static bool boolValue(const nlohmann::json& value, bool fallback);
    // How a stored number reads as a 64-bit integer: integers as they are, reals without their fraction.
    // A real outside the 64-bit range (1e300, infinity, NaN) or an unsigned number above the signed range
    // is no value, with a log line; so is anything that is no number.
    static std::optional<int64_t> integerValue(const nlohmann::json& value);

    // Every write is already on disk; kept so call sites say where the system flushes.
    static bool synchronize() { return true; }
};
