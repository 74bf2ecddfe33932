/*
 * Works out the user's base folders from the environment, the user-dirs.dirs file and the account
 * database. The data, config and cache folders come from baseDir, the Downloads and Documents
 * folders from userDir, and both fall back to a folder under homeDir. Nothing is cached or
 * created, and an empty string means that no folder could be found.
 */
#include "platform/files/XdgPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace platform::xdg {
namespace {

std::string absoluteEnv(const char* name)
{
    const char* value = std::getenv(name);
    // The base-directory convention ignores relative values.
    if (value == nullptr || value[0] != '/')
        return {};
    return value;
}

std::string underHome(const char* relative)
{
    const std::string home = homeDir();
    return home.empty() ? std::string{} : home + "/" + relative;
}

// With the variable unset or relative and HOME at "/home/u", ".config" gives "/home/u/.config".
std::string baseDir(const char* variable, const char* fallback)
{
    std::string value = absoluteEnv(variable);
    return value.empty() ? underHome(fallback) : value;
}

// Reads one entry of user-dirs.dirs, written as XDG_DOWNLOAD_DIR="$HOME/Downloads".
std::string userDirEntry(const std::string& key)
{
    const std::string config = configHome();
    if (config.empty())
        return {};
    // A missing file needs no check: the first getline fails and the empty result leads userDir to
    // its fallback.
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    const std::string prefix = key + "=\"";
    while (std::getline(in, line)) {
        // The length test makes sure that the last quote is not the opening one: a line that stops
        // right after `="` is skipped.
        if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"')
            continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        // Cutting the five characters of "$HOME" from "$HOME/Downloads" leaves "/Downloads", which
        // is put after the home folder.
        if (value.rfind("$HOME", 0) == 0)
            return homeDir() + value.substr(5);
        // Only absolute paths and $HOME-relative ones are valid there.
        return value.empty() || value[0] != '/' ? std::string{} : value;
    }
    return {};
}

std::string userDir(const char* key, const char* fallback)
{
    std::string value = userDirEntry(key);
    // An entry of "$HOME/" means the feature is off; the home folder itself is no Downloads folder.
    if (value.empty() || value == homeDir() || value == homeDir() + "/")
        return underHome(fallback);
    return value;
}

} // namespace

std::string homeDir()
{
    std::string home = absoluteEnv("HOME");
    if (!home.empty())
        return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no fixed limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr)
        return {};
    // pw_dir points into `buffer`, so it is copied into the returned string before the buffer
    // goes.
    return found->pw_dir;
}

std::string dataHome()
{
    return baseDir("XDG_DATA_HOME", ".local/share");
}
std::string configHome()
{
    return baseDir("XDG_CONFIG_HOME", ".config");
}
std::string cacheHome()
{
    return baseDir("XDG_CACHE_HOME", ".cache");
}
std::string downloadsDir()
{
    return userDir("XDG_DOWNLOAD_DIR", "Downloads");
}
std::string documentsDir()
{
    return userDir("XDG_DOCUMENTS_DIR", "Documents");
}
std::string systemConfigDir(const std::string& name)
{
    return "/etc/" + name;
}

} // namespace platform::xdg
