/*
 * Tries the environment, a text file and a symbolic link in turn, anew on each call.
 */
#include "platform/time/SystemTimeZone.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace platform {

std::string systemTimeZoneName()
{
    // An empty TZ or a lone ":" counts as unset.
    if (const char* tz = std::getenv("TZ"); tz && *tz && !(tz[0] == ':' && tz[1] == '\0'))
        return tz[0] == ':' ? std::string(tz + 1) : std::string(tz);
    std::ifstream file("/etc/timezone");
    std::string name;
    if (file && std::getline(file, name) && !name.empty())
        return name;
    std::error_code error;
    const auto target = std::filesystem::read_symlink("/etc/localtime", error).string();
    constexpr std::string_view kZoneFolder = "zoneinfo/";
    // "/usr/share/zoneinfo/Europe/Berlin" gives "Europe/Berlin". When /etc/localtime is not a
    // link, `error` is set and UTC follows.
    if (const auto at = target.find(kZoneFolder); !error && at != std::string::npos)
        return target.substr(at + kZoneFolder.size());
    return "UTC";
}

} // namespace platform
