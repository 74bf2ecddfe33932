#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>

// What the parts of YVPreferences share: reading the logged-in user's configuration file and the small
// value and path checks around it. For YVPreferences' own sources only.
namespace YVPreferencesStore {

std::optional<std::string> stringValue(const nlohmann::json& value);
nlohmann::json lookup(const nlohmann::json& dictionary, const std::string& key);
// Compact JSON of settings for a log line. Settings files may hold texts that are not UTF-8, which plain
// JSON text cannot carry: those bytes are written as U+FFFD instead of failing the caller.
std::string logText(const nlohmann::json& value);
// Ids and names that become path components must be one plain component.
bool isSafeComponent(const std::string& name);
bool pathExists(const std::string& path);
// The whole per-user configuration file; the defaults (an empty object) when missing or unreadable. Shared, not
// copied: its values are looked up for every file synced.
std::shared_ptr<const nlohmann::json> readUserConfig();
bool userConfigBool(const char* key, bool fallback);

} // namespace YVPreferencesStore
