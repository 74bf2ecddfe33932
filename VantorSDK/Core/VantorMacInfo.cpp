/*
 * Reads facts about the Linux machine from /etc, /proc, /sys and the environment and returns them
 * as text or JSON, with empty or unknown values where a source is missing. fillProperties supplies
 * the general device properties, uniqueAttributes the detailed snapshot. A thread started by the
 * constructor samples processor ticks and turns the difference between two samples into load
 * shares, which cpuUsageLock_ guards. The snapshot and the destructor both end that thread, and it
 * is not started again.
 */
#include "VantorSDK/Core/VantorMacInfo.h"

#include "VantorSDK/Core/VantorConstants.h"
#include "VantorSDK/Core/VantorLocalLogger.h"
#include "platform/device/MachineFacts.h"
#include "platform/device/NetworkInterfaces.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/statvfs.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// A missing or unreadable file gives an empty string, which gpuInfo relies on to skip a card
// without a vendor.
std::string readFirstLine(const std::filesystem::path& file)
{
    std::ifstream stream(file);
    std::string line;
    std::getline(stream, line);
    return line;
}

// The value of one os-release key, quotes removed.
std::string osReleaseValue(const std::filesystem::path& etcFolder, const std::string& key)
{
    std::ifstream stream(etcFolder / "os-release");
    std::string line;
    while (std::getline(stream, line)) {
        // The "=" belongs to the match, so "VERSION" does not pick up "VERSION_ID=12"; matching at
        // the start keeps "NAME" from finding "PRETTY_NAME=".
        if (!line.starts_with(key + "="))
            continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

nlohmann::json diskInfo()
{
    nlohmann::json disks = nlohmann::json::array();
    struct statvfs facts{};
    if (::statvfs("/", &facts) != 0)
        return disks;
    // Both counts are in units of f_frsize. f_bavail leaves out blocks reserved for privileged
    // users, so those count as used. With 1000 blocks of 4096 bytes and 200 available, Total is
    // 4096000, Free 819200 and Used 3276800.
    const uint64_t total = static_cast<uint64_t>(facts.f_blocks) * facts.f_frsize;
    const uint64_t free = static_cast<uint64_t>(facts.f_bavail) * facts.f_frsize;
    disks.push_back({{"Total", total}, {"Free", free}, {"Used", total - free}, {"Drive", "/"}});
    return disks;
}

} // namespace

VantorMacInfo::VantorMacInfo(std::string settingsPath, std::string appVersion)
    : VantorDeviceInfo(std::move(settingsPath), std::move(appVersion))
{
    // Called from this body, so any virtual call start() makes reaches this class's overrides;
    // from the base constructor it would not.
    start();
    initTimer();
}

VantorMacInfo::~VantorMacInfo()
{
    // The thread works on this object's members, so it has to be joined before they are destroyed.
    stopTimer();
}

std::string VantorMacInfo::platformName(const std::filesystem::path& etcFolder)
{
    std::string name = osReleaseValue(etcFolder, "NAME");
    if (name.empty())
        name = "Linux";
    const auto version = platform::operatingSystemVersion(etcFolder);
    return fmt::format("{} {}.{}.{}", name, version.major, version.minor, version.patch);
}

std::pair<std::string, std::string> VantorMacInfo::languageAndRegion(const std::string& locale)
{
    // Drops encoding and modifier: "ca_ES.UTF-8@valencia" becomes "ca_ES". With neither present,
    // npos keeps the whole text.
    std::string text = locale.substr(0, locale.find_first_of(".@"));
    if (text.empty() || text == "C" || text == "POSIX")
        return {VANTOR_UNKONWN, VANTOR_UNKONWN};
    // For "en" there is no separator, so the language is the whole text and the region is reported
    // as unknown.
    const auto separator = text.find_first_of("_-");
    std::string language = text.substr(0, separator);
    std::string region = separator == std::string::npos ? std::string() : text.substr(separator + 1);
    return {language.empty() ? VANTOR_UNKONWN : language, region.empty() ? VANTOR_UNKONWN : region};
}

std::string VantorMacInfo::environmentLocale()
{
    // The order is the usual POSIX precedence; a variable set to an empty text counts as unset.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return {};
}

std::string VantorMacInfo::hostAddress()
{
    const auto addresses = platform::listIPv4Addresses();
    if (!addresses)
        return {};
    for (const auto& entry : *addresses) {
        // The address test also excludes loopback addresses configured on an interface not named
        // "lo".
        if (entry.isUp && entry.interfaceName != "lo" && !entry.address.starts_with("127."))
            return entry.address;
    }
    return {};
}

nlohmann::json VantorMacInfo::gpuInfo(const std::filesystem::path& drmFolder)
{
    nlohmann::json cards = nlohmann::json::array();
    // With an error code, a missing folder yields no entries instead of an exception, and the
    // result is an empty array.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(drmFolder, error)) {
        const std::string name = entry.path().filename().string();
        // "card0", not the connectors "card0-HDMI-A-1".
        if (!name.starts_with("card") || name.find('-') != std::string::npos)
            continue;
        const auto device = entry.path() / "device";
        const std::string vendor = readFirstLine(device / "vendor");
        const std::string id = readFirstLine(device / "device");
        if (vendor.empty())
            continue;
        nlohmann::json card{{"VendorId", vendor}, {"DeviceId", id}};
        std::error_code linkError;
        // The link's last path component names the driver: a target ending in "drivers/i915" gives
        // "i915". Without a readable link the card's own name, such as "card0", is used.
        const auto driver = std::filesystem::read_symlink(device / "driver", linkError);
        card["Description"] = linkError ? name : driver.filename().string();
        cards.push_back(std::move(card));
    }
    return cards;
}

nlohmann::json VantorMacInfo::memoryInfo(const std::filesystem::path& meminfo)
{
    std::ifstream stream(meminfo);
    std::string line;
    uint64_t total = 0;
    uint64_t available = 0;
    while (std::getline(stream, line)) {
        std::istringstream fields(line);
        std::string key;
        uint64_t kilobytes = 0;
        // "MemTotal: 16384 kB" gives the key "MemTotal:" with its colon and 16384, stored as
        // 16777216 bytes; the unit text is not read.
        fields >> key >> kilobytes;
        if (key == "MemTotal:")
            total = kilobytes * 1024;
        else if (key == "MemAvailable:")
            available = kilobytes * 1024;
    }
    // No total means the file was unreadable or lacks the line; the empty array makes
    // uniqueAttributes leave out its memory texts.
    if (total == 0)
        return nlohmann::json::array();
    return nlohmann::json::array({{{"Total", total}, {"Used", total - available}, {"Free", available}}});
}

void VantorMacInfo::fillProperties(nlohmann::json& properties)
{
    properties[VANTOR_PLATFORM] = platformName();
    const std::string model = platform::hardwareModel();
    properties[VANTOR_DEVICE_MODEL] = model.empty() ? VANTOR_UNKONWN : model;
    const auto [language, region] = languageAndRegion(environmentLocale());
    properties[VANTOR_LOCALE] = language;
    properties[VANTOR_COUNTRY_CODE] = region;
    if (const std::string host = hostAddress(); !host.empty())
        properties[VANTOR_HOST] = host;
    // The base class comes last and receives the object with the values above already in it.
    VantorDeviceInfo::fillProperties(properties);
}

std::string VantorMacInfo::deviceID()
{
    // A random id of this installation, never the hardware's serial number.
    return storedOrNewId(VANTOR_DEVICE_DATA_KEY);
}

void VantorMacInfo::initTimer()
{
    if (updateTimer_.joinable())
        return;
    // The first sample is taken before the thread exists and only sets the base for comparison;
    // the load stays 0 until a second sample succeeds, one interval later at the earliest.
    updateInfo();
    updateTimer_ = std::thread([this] {
        std::unique_lock lock(cpuUsageLock_);
        // The wait returns false when the interval passes without a stop, which leads to a sample,
        // and true once stopping_ is set, which ends the thread.
        while (!wake_.wait_for(lock, kSamplingInterval, [this] { return stopping_; })) {
            // updateInfo takes the same non-recursive mutex, so holding it here would deadlock.
            lock.unlock();
            updateInfo();
            lock.lock();
        }
    });
}

void VantorMacInfo::stopTimer()
{
    {
        std::lock_guard lock(cpuUsageLock_);
        // Changed under the lock, so the thread cannot check the flag and then miss the
        // notification.
        stopping_ = true;
    }
    wake_.notify_all();
    // Safe to repeat: after a join the thread is no longer joinable. The id check keeps the thread
    // from joining itself.
    if (updateTimer_.joinable() && updateTimer_.get_id() != std::this_thread::get_id())
        updateTimer_.join();
}

void VantorMacInfo::updateInfo()
{
    const auto ticks = platform::readCpuTicks();
    if (!ticks) {
        VantorDiagLog(4, "get cpu info failed, error code:{}", errno);
        return;
    }
    const uint64_t now[4] = {ticks->user, ticks->system, ticks->idle, ticks->nice};
    std::lock_guard lock(cpuUsageLock_);
    if (havePrevious_) {
        // Ticks are running totals, so load comes from their growth. Growth of 30 user, 10 system,
        // 155 idle and 5 nice totals 200, giving a usage of 0.2 and an idle share of 0.775; nice
        // counts only in the total.
        const uint64_t user = now[0] - previous_[0];
        const uint64_t system = now[1] - previous_[1];
        const uint64_t idle = now[2] - previous_[2];
        const uint64_t nice = now[3] - previous_[3];
        const uint64_t total = user + system + idle + nice;
        // If no tick passed between samples, the former shares stay and a division by zero is
        // avoided.
        if (total > 0) {
            totalUsage_ = static_cast<float>(user + system) / static_cast<float>(total);
            idleUsage_ = static_cast<float>(idle) / static_cast<float>(total);
        }
    }
    std::copy(std::begin(now), std::end(now), std::begin(previous_));
    havePrevious_ = true;
}

nlohmann::json VantorMacInfo::uniqueAttributes()
{
    // Joins the sampling thread first, so the shares read below are final and every later snapshot
    // repeats them.
    stopTimer();
    float total = 0;
    float idle = 0;
    {
        std::lock_guard lock(cpuUsageLock_);
        total = totalUsage_;
        idle = idleUsage_;
    }
    const nlohmann::json memory = memoryInfo();
    nlohmann::json attributes = nlohmann::json::object();
    if (!memory.empty()) {
        // A gigabyte is 1024 cubed here, so 8589934592 bytes read "8.00 GB".
        constexpr double kGigabyte = 1024.0 * 1024.0 * 1024.0;
        attributes["TotalMemory"] = fmt::format("{:3.2f} GB", memory[0]["Total"].get<double>() / kGigabyte);
        attributes["UsedMemory"] = fmt::format("{:3.2f} GB", memory[0]["Used"].get<double>() / kGigabyte);
        attributes[VANTOR_FREE_MEMORY] = fmt::format("{:3.2f} GB", memory[0]["Free"].get<double>() / kGigabyte);
    }
    attributes[VANTOR_ARCHITECTURE] = platform::machineArchitecture();
    const auto version = platform::operatingSystemVersion();
    // Load shares are fractions and become percent texts, 0.25 as "25.00%". The logical processor
    // count can be "0", as the standard library allows when it is unknown.
    attributes[VANTOR_SYSTEM_METRIC] = {
        {"CPU",
         nlohmann::json::array({{{"CpuIdle", fmt::format("{:.2f}%", idle * 100)},
                                 {"CpuUseage", fmt::format("{:.2f}%", total * 100)},
                                 {"CpuLogicCount", std::to_string(std::thread::hardware_concurrency())}}})},
        {"Disk", diskInfo()},
        {"GPU", gpuInfo()},
        {"Memory", memory},
        {"OS", nlohmann::json::array(
                   {{{"OSbit", 64}, {"OSVersion", fmt::format("{}.{}.{}", version.major, version.minor, version.patch)}}})}};
    return attributes;
}
