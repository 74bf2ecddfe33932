#pragma once

#include "VantorSDK/Core/VantorDeviceInfo.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

// The device information of this machine, read from Linux: the system's name and version from os-release, the
// model from the firmware, language and region from the locale, the first non-loopback IPv4 address, and for
// crash records processor load (sampled every 3 s from /proc/stat), memory, disks and graphics cards. The device
// id is a random id kept in the settings file: no hardware serial number leaves the machine.
class VantorMacInfo final : public VantorDeviceInfo
{
public:
    static constexpr std::chrono::seconds kSamplingInterval{3};

    VantorMacInfo(std::string settingsPath, std::string appVersion);
    ~VantorMacInfo() override;

    std::string deviceID() override;
    // Stops the load sampling: the first crash record ends it.
    nlohmann::json uniqueAttributes() override;

    // "Platform": the system's name and version ("Debian GNU/Linux 12.5.0").
    static std::string platformName(const std::filesystem::path& etcFolder = "/etc");
    // Language and region of a locale text ("de_AT.UTF-8" -> "de", "AT"); "Unknown" for what it lacks.
    static std::pair<std::string, std::string> languageAndRegion(const std::string& locale);
    // The current locale of the environment (LC_ALL, LC_MESSAGES, LANG).
    static std::string environmentLocale();
    // The first IPv4 address of an interface that is up and not loopback; empty when there is none.
    static std::string hostAddress();
    // The names of the graphics devices under /sys/class/drm/card*/device ("vendor:device" ids).
    static nlohmann::json gpuInfo(const std::filesystem::path& drmFolder = "/sys/class/drm");
    // "Total", "Used", "Free" bytes of /proc/meminfo.
    static nlohmann::json memoryInfo(const std::filesystem::path& meminfo = "/proc/meminfo");

protected:
    void fillProperties(nlohmann::json& properties) override;

private:
    void initTimer();
    void updateInfo();
    void stopTimer();

    std::mutex cpuUsageLock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    float totalUsage_ = 0;
    float idleUsage_ = 0;
    bool havePrevious_ = false;
    uint64_t previous_[4] = {}; // user, system, idle, nice
    std::thread updateTimer_;
};
