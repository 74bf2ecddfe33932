/*
 * Keeps a small JSON settings file between runs and draws two things from it: whether the
 * application or the library is new or updated, and an install id that stays the same. A start
 * compares versions first and then fills properties_, which deviceInformation copies for each
 * caller and completes with the network type of the moment. Every access reads the whole file
 * again under settingsMutex_. readSettings and writeSettings take no lock themselves, so their
 * caller must hold it.
 */
#include "VantorSDK/Core/VantorDeviceInfo.h"

#include "VantorSDK/Core/VantorConstants.h"
#include "VantorSDK/Core/VantorLocalLogger.h"
#include "VantorSDK/Core/VantorMacInfo.h"
#include "VantorSDK/Core/VantorUuid.h"
#include "VantorSDK/Network/VantorNetworkReachability.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/XdgPaths.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <vector>

namespace {

// "1.4.1" gives 1, 4, 1. A part without leading digits counts as 0, "3-beta" counts as 3, and an
// empty version has no parts.
std::vector<long> versionParts(const std::string& version)
{
    std::vector<long> parts;
    std::stringstream stream(version);
    std::string part;
    while (std::getline(stream, part, '.'))
        parts.push_back(std::strtol(part.c_str(), nullptr, 10));
    return parts;
}

// An absent key and a value that is not a string both come back empty, so callers treat a wrongly
// typed entry as missing.
std::string textOf(const nlohmann::json& settings, const char* key)
{
    const auto it = settings.find(key);
    return it != settings.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

std::unique_ptr<VantorDeviceInfo> VantorDeviceInfo::deviceInfo(const std::string& settingsPath,
                                                               const std::string& appVersion)
{
    auto info = std::make_unique<VantorMacInfo>(settingsPath, appVersion);
    return info;
}

std::string VantorDeviceInfo::settingsPathForApplication(const std::string& applicationId)
{
    return platform::xdg::configHome() + "/" + applicationId + "/" + kSettingsFileName;
}

VantorDeviceInfo::VantorDeviceInfo(std::string settingsPath, std::string appVersion)
    : settingsPath_(std::move(settingsPath)), appVersion_(std::move(appVersion)),
      properties_(std::make_unique<nlohmann::json>(nlohmann::json::object()))
{
}

VantorDeviceInfo::~VantorDeviceInfo() = default;

// fillProperties is virtual, so this must run once the derived object is built; called from the
// base constructor it would miss the override. updateAppInfo has released settingsMutex_ by the
// time installID locks it again.
void VantorDeviceInfo::start()
{
    updateAppInfo();
    fillProperties(*properties_);
}

void VantorDeviceInfo::fillProperties(nlohmann::json& properties)
{
    properties[VANTOR_INSTALL_ID] = installID();
    if (const std::string device = deviceID(); !device.empty())
        properties[VANTOR_DEVICE_ID] = device;
    properties[VANTOR_LOG_SOURCE] = kLogSource;
}

nlohmann::json VantorDeviceInfo::deviceInformation(bool unique)
{
    // Works on a copy, so the metrics and network type of one call do not stay in properties_.
    nlohmann::json information = *properties_;
    if (unique) {
        const nlohmann::json metrics = uniqueAttributes();
        // The base class returns null here, and update() throws on anything but an object.
        if (metrics.is_object())
            information.update(metrics);
    }
    information[VANTOR_NETWORK_TYPE] = VantorNetworkReachability::sharedManager().stringValueOfNetworkStatus();
    return information;
}

std::string VantorDeviceInfo::installID()
{
    // The enciphered id of an older library generation exists only where that generation ran: not on Linux.
    return storedOrNewId(VANTOR_INSTALL_DATA_KEY);
}

std::string VantorDeviceInfo::deviceID()
{
    VantorDiagLog(1, "this method should be implemented in subclass");
    return {};
}

nlohmann::json VantorDeviceInfo::uniqueAttributes()
{
    return nullptr;
}

std::string VantorDeviceInfo::storedOrNewId(const char* key)
{
    // Held from the read to the write, so two threads cannot both find no id and create different
    // ones.
    std::lock_guard lock(settingsMutex_);
    nlohmann::json settings = readSettings();
    std::string id = textOf(settings, key);
    if (id.empty()) {
        id = vantorRandomUuid();
        settings[key] = id;
        writeSettings(settings);
    }
    return id;
}

std::string VantorDeviceInfo::settingValue(const std::string& key) const
{
    std::lock_guard lock(settingsMutex_);
    return textOf(readSettings(), key.c_str());
}

void VantorDeviceInfo::setSettingValue(const std::string& key, const std::string& value)
{
    std::lock_guard lock(settingsMutex_);
    // The whole file is read first because the write replaces it: the other keys must be carried
    // over.
    nlohmann::json settings = readSettings();
    // Setting the value the file holds already writes nothing.
    if (const auto it = settings.find(key);
        it != settings.end() && it->is_string() && it->get_ref<const std::string&>() == value)
        return;
    settings[key] = value;
    writeSettings(settings);
}

bool VantorDeviceInfo::isNewerVersion(const std::string& current, const std::string& stored)
{
    const auto a = versionParts(current);
    const auto b = versionParts(stored);
    // The first differing part decides, so "1.10" is newer than "1.9". Missing parts count as 0,
    // which makes "1.4" and "1.4.0" equal.
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const long left = i < a.size() ? a[i] : 0;
        const long right = i < b.size() ? b[i] : 0;
        if (left != right)
            return left > right;
    }
    return false;
}

void VantorDeviceInfo::updateAppInfo()
{
    std::lock_guard lock(settingsMutex_);
    nlohmann::json settings = readSettings();
    const nlohmann::json stored = settings;
    const std::string storedApp = textOf(settings, VANTOR_APP_VERSION_KEY);
    // An older application than the stored one changes nothing: the status stays Same and the file
    // keeps the higher version.
    if (storedApp.empty() || isNewerVersion(appVersion_, storedApp)) {
        appStatus_ = storedApp.empty() ? Installed : Updated;
        settings[VANTOR_APP_VERSION_KEY] = appVersion_;
        // The project version is "<short version>.<build>": its last part is the build.
        const auto dot = appVersion_.rfind('.');
        // "2.3.45" stores "45"; a version without a dot is stored whole.
        settings[VANTOR_APP_BUILD_KEY] = dot == std::string::npos ? appVersion_ : appVersion_.substr(dot + 1);
    }
    const std::string storedSdk = textOf(settings, VANTOR_SDK_VERSION_KEY);
    if (storedSdk.empty()) {
        sdkStatus_ = Installed;
        settings[VANTOR_SDK_VERSION_KEY] = kSdkVersion;
    } else if (isNewerVersion(kSdkVersion, storedSdk)) {
        sdkStatus_ = Updated;
        previousSdkVersion_ = storedSdk;
        settings[VANTOR_SDK_VERSION_KEY] = kSdkVersion;
        settings[VANTOR_SDK_LAST_VERSION_KEY] = storedSdk;
    }
    // A start of the same versions leaves the file as it is.
    if (settings != stored)
        writeSettings(settings);
}

nlohmann::json VantorDeviceInfo::readSettings() const
{
    std::string bytes;
    if (!platform::readWholeFile(settingsPath_, bytes, 1u << 20))
        return nlohmann::json::object();
    // With exceptions turned off, broken text yields a discarded value, which the object check
    // below also catches.
    nlohmann::json settings = nlohmann::json::parse(bytes, nullptr, false);
    if (!settings.is_object()) {
        VantorDiagLog(4, "the settings file {} is no JSON object, starting anew", settingsPath_);
        return nlohmann::json::object();
    }
    return settings;
}

void VantorDeviceInfo::writeSettings(const nlohmann::json& settings) const
{
    std::error_code error;
    const auto folder = std::filesystem::path(settingsPath_).parent_path();
    // The error code overload does not throw when the folder cannot be made; only the result of
    // the write is logged.
    std::filesystem::create_directories(folder, error);
    if (auto status = platform::writeFileAtomically(settingsPath_, settings.dump(2), 0600); !status)
        VantorDiagLog(4, "Failed to write the settings file {}", settingsPath_);
}
