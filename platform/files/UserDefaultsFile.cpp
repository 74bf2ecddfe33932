/*
 * Finds the property list under the configuration folder and passes reading and changing it to a
 * SettingsFile built anew for each call, so no state is kept here.
 */
#include "platform/files/UserDefaultsFile.h"

#include "platform/files/SettingsFile.h"
#include "platform/files/XdgPaths.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>

namespace platform {

std::string UserDefaultsFile::path()
{
    const std::string config = xdg::configHome();
    if (config.empty())
        return {};
    const std::string id = kBundleIdentifier;
    return config + "/" + id + "/" + id + ".plist";
}

FileStatus UserDefaultsFile::read(nlohmann::json& values)
{
    const std::string file = path();
    if (file.empty()) {
        // Clears what the caller passed in, so old values are not mistaken for stored ones.
        values = nlohmann::json::object();
        return FileStatus::failure(ENOENT, "no configuration folder");
    }
    return SettingsFile(file).read(values);
}

FileStatus UserDefaultsFile::update(const std::function<bool(nlohmann::json&)>& change)
{
    const std::string file = path();
    if (file.empty())
        return FileStatus::failure(ENOENT, "no configuration folder");
    std::error_code error;
    // A folder that already exists is no error here, so this can run before each update.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), error);
    if (error)
        return FileStatus::failure(error.value(), error.message());
    return SettingsFile(file).update(change);
}

} // namespace platform
