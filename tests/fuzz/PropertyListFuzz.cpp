// Property lists and the settings read from them: the bytes parsed as an XML or binary property list,
// written back as XML (which must parse again), and placed as the user-defaults file, whose every key
// is then read through the typed accessors the program uses.
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/logging/YVDriveLogMgr.h"
#include "platform/files/PropertyList.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

// A configuration folder of this process's own, removed at exit.
struct ConfigHome
{
    ConfigHome()
    {
        char pattern[] = "/tmp/yv-fuzz-plist-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        folder = pattern;
        ::setenv("XDG_CONFIG_HOME", pattern, 1);
        // Log lines go to a folder of their own: the harness reads the defaults file, not the log path.
        YVDriveLogMgr::Settings settings;
        settings.personalLogDirectory = [logs = (folder / "logs").string()] { return logs; };
        YVDriveLogMgr::setSettings(std::move(settings));
    }
    ~ConfigHome()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path folder;
};

// Replaces the defaults file whole, as another process would.
void placeDefaults(std::string_view bytes)
{
    const std::filesystem::path file = YVUserDefaults::path();
    std::filesystem::create_directories(file.parent_path());
    const std::filesystem::path temp = file.string() + ".new";
    std::ofstream(temp, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    std::filesystem::rename(temp, file);
}

void readEveryKey(const nlohmann::json& dictionary)
{
    if (!dictionary.is_object())
        return;
    for (const auto& [key, value] : dictionary.items()) {
        (void)YVUserDefaults::hasKey(key);
        (void)YVUserDefaults::boolForKey(key);
        (void)YVUserDefaults::stringForKey(key);
        (void)YVUserDefaults::doubleForKey(key);
        (void)YVUserDefaults::integerForKey(key);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ConfigHome home;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    nlohmann::json value;
    if (platform::plist::parse(bytes, value)) {
        const std::string xml = platform::plist::toXml(value);
        nlohmann::json again;
        if (!platform::plist::parse(xml, again)) {
            std::fprintf(stderr, "the XML form of a parsed property list does not parse:\n%s\n", xml.c_str());
            std::abort();
        }
    }

    placeDefaults(bytes);
    readEveryKey(value);
    (void)YVPreferences::getDomainID();
    (void)YVPreferences::getUserIDNum();
    (void)YVPreferences::isAutoKickOutEnabled();
    (void)YVPreferences::getCallStatsAPITime();
    return 0;
}
