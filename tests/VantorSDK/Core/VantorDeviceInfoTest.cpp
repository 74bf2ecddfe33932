#include "VantorSDK/Core/VantorDeviceInfo.h"
#include "VantorSDK/Core/VantorConstants.h"
#include "VantorSDK/Core/VantorMacInfo.h"
#include "VantorSDK/Logger/VantorLoggerBuilder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <fstream>

namespace {

using nlohmann::json;

json settingsOf(const std::filesystem::path& file)
{
    std::ifstream stream(file);
    return json::parse(stream);
}

// Every write replaces the file by a new one.
ino_t inodeOf(const std::string& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Three runs of one installation: the first installs, a newer version updates, the same version changes nothing;
// the session log of each run says so.
TEST(VantorDeviceInfo, RunsOfOneInstallationGiveInstalledUpdatedThenSame)
{
    yvtest::TempDir dir("vantor-device");
    const auto settings = (dir / "app" / VantorDeviceInfo::kSettingsFileName).string();
    struct Run
    {
        std::string version;
        int64_t appStatus;
        int64_t sdkStatus;
        std::string body;
        std::string event;
    };
    const std::vector<Run> runs{
        {"2.1.0.7", VantorDeviceInfo::Installed, VantorDeviceInfo::Installed, "SessionCreated > App Installed",
         "AppInstalled"},
        {"2.2.0.9", VantorDeviceInfo::Updated, VantorDeviceInfo::Same,
         "Session Created > App Updated : 2.1.0.7 -> 2.2.0.9", "AppUpdated"},
        {"2.2.0.9", VantorDeviceInfo::Same, VantorDeviceInfo::Same, "SessionCreated", "SessionCreated"},
        // A downgrade stays recorded as the newer version, but the session log names the change.
        {"2.0.0.1", VantorDeviceInfo::Same, VantorDeviceInfo::Same,
         "Session Created > App Updated : 2.2.0.9 -> 2.0.0.1", "AppUpdated"}};
    std::string installId;
    std::string deviceId;
    std::string savedProjectVersion;
    for (const Run& run : runs) {
        SCOPED_TRACE(run.version);
        const auto info = VantorDeviceInfo::deviceInfo(settings, run.version);
        EXPECT_EQ(info->appStatus(), run.appStatus);
        EXPECT_EQ(info->sdkStatus(), run.sdkStatus);
        EXPECT_EQ(VantorLoggerBuilder::bodyAndEvent(info->appStatus(), savedProjectVersion, run.version),
                  std::make_pair(run.body, run.event));
        savedProjectVersion = run.version;
        const json facts = info->deviceInformation(false);
        if (installId.empty()) {
            installId = facts.at(VANTOR_INSTALL_ID).get<std::string>();
            deviceId = facts.at(VANTOR_DEVICE_ID).get<std::string>();
        }
        EXPECT_EQ(facts.at(VANTOR_INSTALL_ID), installId);
        EXPECT_EQ(facts.at(VANTOR_DEVICE_ID), deviceId);
        EXPECT_EQ(facts.at(VANTOR_LOG_SOURCE), "mac-log");
        EXPECT_TRUE(facts.contains(VANTOR_PLATFORM));
        EXPECT_TRUE(facts.contains(VANTOR_DEVICE_MODEL));
        EXPECT_TRUE(facts.contains(VANTOR_NETWORK_TYPE));
    }
    EXPECT_EQ(installId.size(), 36u);
    EXPECT_NE(installId, deviceId);
    const json stored = settingsOf(settings);
    EXPECT_EQ(stored.at(VANTOR_APP_VERSION_KEY), "2.2.0.9");
    EXPECT_EQ(stored.at(VANTOR_APP_BUILD_KEY), "9");
    EXPECT_EQ(stored.at(VANTOR_SDK_VERSION_KEY), VantorDeviceInfo::kSdkVersion);
    EXPECT_EQ(stored.at(VANTOR_INSTALL_DATA_KEY), installId);
    EXPECT_EQ(stored.at(VANTOR_DEVICE_DATA_KEY), deviceId);
    EXPECT_EQ(std::filesystem::status(settings).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A start that changes nothing, and a value set to what the file holds, leave the file as it is.
    const ino_t before = inodeOf(settings);
    const auto same = VantorDeviceInfo::deviceInfo(settings, "2.2.0.9");
    same->setSettingValue("kept", "value");
    const ino_t written = inodeOf(settings);
    EXPECT_NE(written, before);
    same->setSettingValue("kept", "value");
    EXPECT_EQ(VantorDeviceInfo::deviceInfo(settings, "2.2.0.9")->appStatus(), VantorDeviceInfo::Same);
    EXPECT_EQ(inodeOf(settings), written);
    EXPECT_EQ(settingsOf(settings).at("kept"), "value");
}

TEST(VantorDeviceInfo, AnOlderLibraryVersionIsAnUpdateAndAnUnreadableFileStartsAnew)
{
    yvtest::TempDir dir("vantor-device");
    const auto settings = dir / "settings.json";
    yvtest::writeFile(settings, json{{VANTOR_SDK_VERSION_KEY, "1.3.9"}, {VANTOR_APP_VERSION_KEY, "1.0"}}.dump());
    {
        const auto info = VantorDeviceInfo::deviceInfo(settings.string(), "1.0");
        EXPECT_EQ(info->sdkStatus(), VantorDeviceInfo::Updated);
        EXPECT_EQ(info->previousSdkVersion(), "1.3.9");
        EXPECT_EQ(settingsOf(settings).at(VANTOR_SDK_LAST_VERSION_KEY), "1.3.9");
    }
    yvtest::writeFile(settings, "not json");
    const auto info = VantorDeviceInfo::deviceInfo(settings.string(), "1.0");
    EXPECT_EQ(info->appStatus(), VantorDeviceInfo::Installed);
    EXPECT_TRUE(settingsOf(settings).contains(VANTOR_DEVICE_DATA_KEY));
}

TEST(VantorMacInfo, LinuxFacts)
{
    const std::vector<std::tuple<std::string, std::string, std::string>> locales{
        {"de_AT.UTF-8", "de", "AT"},       {"en_US", "en", "US"},      {"fr", "fr", "Unknown"},
        {"C.UTF-8", "Unknown", "Unknown"}, {"", "Unknown", "Unknown"}, {"sr_RS@latin", "sr", "RS"}};
    for (const auto& [locale, language, region] : locales)
        EXPECT_EQ(VantorMacInfo::languageAndRegion(locale), std::make_pair(language, region)) << locale;

    yvtest::TempDir dir("vantor-mac");
    yvtest::writeFile(dir / "etc" / "os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    yvtest::writeFile(dir / "etc" / "debian_version", "12.5\n");
    EXPECT_EQ(VantorMacInfo::platformName(dir / "etc"), "Debian GNU/Linux 12.5.0");

    yvtest::writeFile(dir / "meminfo", "MemTotal:       16000 kB\nMemFree:  100 kB\nMemAvailable:    4000 kB\n");
    EXPECT_EQ(VantorMacInfo::memoryInfo(dir / "meminfo"),
              json::array({{{"Total", 16000 * 1024}, {"Used", 12000 * 1024}, {"Free", 4000 * 1024}}}));

    yvtest::writeFile(dir / "drm" / "card0" / "device" / "vendor", "0x10de\n");
    yvtest::writeFile(dir / "drm" / "card0" / "device" / "device", "0x1b80\n");
    yvtest::writeFile(dir / "drm" / "card0-HDMI-A-1" / "status", "connected\n");
    const json gpus = VantorMacInfo::gpuInfo(dir / "drm");
    ASSERT_EQ(gpus.size(), 1u);
    EXPECT_EQ(gpus[0].at("VendorId"), "0x10de");
    EXPECT_EQ(gpus[0].at("DeviceId"), "0x1b80");

    const std::string host = VantorMacInfo::hostAddress();
    EXPECT_FALSE(host.starts_with("127."));
}

TEST(VantorMacInfo, CrashMetricsCarryLoadMemoryDiskAndSystem)
{
    yvtest::TempDir dir("vantor-mac");
    const auto info = VantorDeviceInfo::deviceInfo((dir / "s.json").string(), "1.0");
    const json metrics = info->deviceInformation(true);
    const json& system = metrics.at(VANTOR_SYSTEM_METRIC);
    for (const char* part : {"CPU", "Disk", "GPU", "Memory", "OS"})
        EXPECT_TRUE(system.at(part).is_array()) << part;
    EXPECT_FALSE(system.at("Disk").empty());
    EXPECT_EQ(system.at("OS")[0].at("OSbit"), 64);
    EXPECT_TRUE(metrics.contains(VANTOR_ARCHITECTURE));
    EXPECT_TRUE(metrics.contains("TotalMemory"));
}

} // namespace
