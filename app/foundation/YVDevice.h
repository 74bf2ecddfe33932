#pragma once

// What the application needs to know about the machine and about itself: interface language, OS version,
// hardware model, MAC addresses, machine identifier, the application's name and versions, the device GUID
// and the service-type text sent with uploads. Facts that cannot change while the application runs are
// computed on first use and kept; every operation is safe from any thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct YVError;

// The service-type text: application build version, then a time-dependent hash (or another tail).
inline constexpr std::string_view YVServiceTypeFormat = "Tavik/YV-EXVODIVERI Ver {}|{}";

class YVDevice
{
public:
    // A device object that computes every fact anew; the application uses the shared one.
    YVDevice() = default;
    YVDevice(const YVDevice&) = delete;
    YVDevice& operator=(const YVDevice&) = delete;

    static YVDevice& sharedDevice();

    // Seconds since the user's last input to the desktop session, as the login framework measures it;
    // 0 when the session cannot tell.
    std::int32_t systemIdleTime() const;

    // "ko_KR", "ja_JP", "zh_CN", "zh_TW", or "en_US" for every other interface language.
    std::string systemLanguage();
    void setSystemLanguage(std::string language);
    // The OS version as "major.minor.patch", and its major number alone.
    std::string systemVersion();
    void setSystemVersion(std::string version);
    std::string systemMajorVersion();
    void setSystemMajorVersion(std::string version);
    // The hardware model; the machine's architecture when the firmware does not name one.
    std::string deviceModelName();
    void setDeviceModelName(std::string name);
    // "xx:xx:xx:xx:xx:xx" of the primary network adapter; empty when there is none (not looked up again).
    std::string primaryMacAddress();
    void setPrimaryMacAddress(std::string address);
    // MAC addresses of the Ethernet and Wi-Fi adapters; none (and nothing kept) when they cannot be listed.
    std::optional<std::vector<std::string>> macAddressList();
    void setMacAddressList(std::optional<std::vector<std::string>> addresses);
    // The machine's local IPv4 address, looked up at each call.
    std::string currentIPAddress() const;

    std::string appName() const;
    std::string appShortVersion() const;
    std::string appBuildVersion() const;
    // Short version, "." and build version: "3.2.0.1234".
    std::string appVersion() const;
    // The product's display name.
    std::string productName() const;
    // The product's name as its user reads it: the string tables' "IDS_DRIVE_NAME", else productName() (which
    // stays the name the services are told).
    std::string localizedProductName() const;

    // YES when the intranet probe host set with setReachability() can be reached; NO without one.
    bool isIntranetEnv() const;
    void setReachability(std::string probeHost);

    // Runs `block`; when it throws, fills `error` (domain: the exception's type, code 0, description: its
    // message) and answers NO.
    bool catchException(const std::function<void()>& block, YVError* error) const;

    // The process's device GUID (see DMPublicOCClass).
    static std::string guid();
    static void resetGuid();
    static std::string generateNewGuid();

    // "Tavik/YV-EXVODIVERI Ver <build>|<11 hex digits of SHA-256 of the current Unix second>".
    static std::string serviceType();
    // This machine's identifier: 32 upper-case hex digits; empty when it cannot be read.
    static std::string getUUID();
    // The whole machine's CPU load in percent since the previous call (the first call: since boot); -1 on
    // failure, 0 when no time passed.
    static double cpuUsage();
    // This process's CPU use in percent of one core since the previous call (the first call: since it
    // started); -1 on failure.
    static double appCpuUsage();

private:
    mutable std::mutex mutex_;
    std::optional<std::string> systemLanguage_;
    std::optional<std::string> systemVersion_;
    std::optional<std::string> systemMajorVersion_;
    std::optional<std::string> deviceModelName_;
    std::optional<std::string> primaryMacAddress_;
    std::optional<std::vector<std::string>> macAddressList_;
    std::string probeHost_;
};
