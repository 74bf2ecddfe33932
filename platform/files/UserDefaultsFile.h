#pragma once

#include "platform/files/FileStatus.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>

namespace platform {

// The host application's user defaults: one XML property list, "$XDG_CONFIG_HOME/<bundle id>/<bundle id>.plist",
// shared by the application's settings and the login framework's remembered values.
class UserDefaultsFile
{
public:
    static constexpr const char* kBundleIdentifier = "com.pemramobile.pemradrive";

    // Empty when there is no configuration folder.
    static std::string path();
    // The dictionary on disk; empty (with the failure) when missing or unreadable.
    static FileStatus read(nlohmann::json& values);
    // A locked read-modify-write (see SettingsFile); makes the folder first.
    static FileStatus update(const std::function<bool(nlohmann::json&)>& change);
};

} // namespace platform
