#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The facts about the machine, the application and the library that every record carries, made once when the
// hub starts, and whether the application or the library was installed or updated since the last run. The
// versions and the install and device ids live in a small JSON settings file of the library.
class VantorDeviceInfo
{
public:
    static constexpr const char* kSdkVersion = "1.4.1";
    static constexpr const char* kLogSource = "mac-log";
    // The settings file inside "<config home>/<application id>/".
    static constexpr const char* kSettingsFileName = "com.calvero.vantor.json";

    // 0 same version as last run, 1 first run, 2 updated.
    enum Status : int64_t { Same = 0, Installed = 1, Updated = 2 };

    // The machine's device information (Linux facts) with its processor-load sampling started.
    static std::unique_ptr<VantorDeviceInfo> deviceInfo(const std::string& settingsPath, const std::string& appVersion);
    // "<XDG_CONFIG_HOME>/<applicationId>/com.calvero.vantor.json".
    static std::string settingsPathForApplication(const std::string& applicationId);

    virtual ~VantorDeviceInfo();
    VantorDeviceInfo(const VantorDeviceInfo&) = delete;
    VantorDeviceInfo& operator=(const VantorDeviceInfo&) = delete;

    int64_t appStatus() const { return appStatus_; }
    int64_t sdkStatus() const { return sdkStatus_; }
    // The library version of the previous run when the library was updated since.
    const std::optional<std::string>& previousSdkVersion() const { return previousSdkVersion_; }

    // The per-device record keys, the crash-only metrics when `unique`, and the network type of now.
    nlohmann::json deviceInformation(bool unique);
    std::string installID();
    virtual std::string deviceID();
    // Crash-only metrics; none in the base class.
    virtual nlohmann::json uniqueAttributes();

    // A text value of the settings file (the session log keeps the project version there); empty when absent.
    std::string settingValue(const std::string& key) const;
    void setSettingValue(const std::string& key, const std::string& value);

    // True when `current` is newer than `stored`, comparing the dot-separated parts as numbers.
    static bool isNewerVersion(const std::string& current, const std::string& stored);

protected:
    VantorDeviceInfo(std::string settingsPath, std::string appVersion);
    // Sets the status of the application and the library, then fills the properties.
    void start();
    virtual void fillProperties(nlohmann::json& properties);
    std::string storedOrNewId(const char* key);

private:
    void updateAppInfo();
    nlohmann::json readSettings() const;
    void writeSettings(const nlohmann::json& settings) const;

    const std::string settingsPath_;
    const std::string appVersion_;
    int64_t appStatus_ = Same;
    int64_t sdkStatus_ = Same;
    std::optional<std::string> previousSdkVersion_;
    mutable std::mutex settingsMutex_;
    std::unique_ptr<nlohmann::json> properties_; // written only while starting
};
