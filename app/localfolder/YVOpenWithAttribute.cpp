/*
 * Attaches the open-with property list to items and takes it off again. The list is written to a
 * file in the application's data folder and read back, and those bytes are cached for the process,
 * so later items reuse them without touching the file. A file changed or deleted meanwhile
 * therefore goes unnoticed until the next start.
 */
#include "app/localfolder/YVOpenWithAttribute.h"

#include "app/localfolder/YVAgentGlobalInfo.h"
#include "app/logging/YVLog.h"
#include "platform/core/NoDestructor.h"
#include "platform/files/ExtendedAttributes.h"
#include "platform/files/PropertyList.h"
#include "platform/files/XdgPaths.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

struct Cache
{
    // Guards the bytes and is held while the list is being built, so two threads of this process
    // cannot write the file at once.
    std::mutex mutex;
    std::optional<std::string> bytes;
};

Cache& cache()
{
    static platform::NoDestructor<Cache> instance;
    return *instance;
}

std::string applicationDataFolder()
{
    return platform::xdg::dataHome() + "/" + YVAgentGlobalInfo::dataFolderName;
}

std::optional<std::string> readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace

std::string YVOpenWithAttribute::plistPath()
{
    return applicationDataFolder() + "/" + kPlistName;
}

std::string YVOpenWithAttribute::helperPath()
{
    return applicationDataFolder() + "/" + YVAgentGlobalInfo::openWithName;
}

std::optional<std::string> YVOpenWithAttribute::plistData()
{
    auto& kept = cache();
    std::lock_guard lock(kept.mutex);
    if (kept.bytes)
        return kept.bytes;
    const nlohmann::json list = {
        {"bundleidentifier", kHelperBundleIdentifier},
        {"path", helperPath()},
        {"version", 0},
    };
    const std::string path = plistPath();
    // The application's data folder may not exist yet on a fresh account.
    std::error_code made;
    // Its error is not examined: if the folder is really unavailable, the write below fails and is
    // logged.
    std::filesystem::create_directories(applicationDataFolder(), made);
    if (const platform::FileStatus status = platform::plist::writeFile(path, list); !status) {
        YVLogError(YVLogCategoryXattr, "write open-with list failed: {}", status.message);
        return std::nullopt;
    }
    // If reading back fails, the cache stays empty and the next call builds the list again.
    kept.bytes = readWhole(path);
    return kept.bytes;
}

bool YVOpenWithAttribute::updateLaunchServiceXattr(const std::string& path)
{
    // Comes before the list is fetched, so when no list can be had the item does not keep an older
    // one.
    platform::xattr::remove(path, kAttributeName);
    const auto bytes = plistData();
    if (!bytes)
        return false;
    const platform::FileStatus status = platform::xattr::set(path, kAttributeName, *bytes);
    if (!status)
        YVLogError(YVLogCategoryXattr, "placeholder extension set error for path:{} ({})", path, status.message);
    return status.ok();
}

bool YVOpenWithAttribute::removeLaunchServiceXattr(const std::string& path)
{
    return platform::xattr::remove(path, kAttributeName).ok();
}
