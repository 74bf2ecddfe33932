#pragma once

// The small facts every request carries: the device GUID of this process ("UniqueKey"), the transaction key
// ("trans-key"), renewed once its lifetime has passed, and the machine's local IPv4 address.

#include "platform/device/NetworkInterfaces.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Clock;
}

// Reads "transactionTimeInterval" of the machine-wide developer configuration: the number when the key holds
// one, else none.
using YVTransactionIntervalReader = std::function<std::optional<double>()>;

class DMPublicOCClass
{
public:
    // The lifetime of a transaction key, in seconds, unless the configuration sets a positive one.
    static constexpr double kDefaultTransactionTimeInterval = 600;

    // `clock` (the shared clock when none) gives the time; without a reader the default lifetime applies.
    explicit DMPublicOCClass(platform::Clock* clock = nullptr, YVTransactionIntervalReader intervalReader = {});

    // The shared instance reads the lifetime from the machine-wide developer configuration file.
    static DMPublicOCClass& sharedInstance();
    // A reader of "transactionTimeInterval" in the property-list file at `path` (read at each call, never
    // written): none when the file or the key is missing or the value is not a number.
    static YVTransactionIntervalReader configFileIntervalReader(std::string path);

    // The GUID of this process: made on first use, kept in memory only, forgotten by resetGuid() so the next
    // use makes a new one. Safe from any thread.
    static std::string getGuid();
    static void resetGuid();
    // A new random UUID in its standard text form, upper-case ("8-4-4-4-12" hex digits).
    static std::string generateNewGuid();

    // The local IPv4 address: of the first LAN interface (wired or Wi-Fi) that is up and running, else of the
    // last such VPN tunnel, else the empty text.
    static std::string getIPAddress();
    static std::string getIPAddress(const std::vector<platform::InterfaceAddress>& interfaces);

    // The current transaction key; a new one when there is none yet or its lifetime has passed (a key exactly
    // as old as the lifetime is kept). Safe from any thread.
    std::string getTransactionKey();
    // The key lifetime in seconds: the configured value when it is a positive number, else 600.
    double checkedTimeInterval() const;
    void setTransactionIntervalReader(YVTransactionIntervalReader reader);

    std::optional<std::string> transactionGuid() const;
    // Seconds since 1970 at which the current key was made; 0 before the first.
    double lastUpdateKeyTime() const;

private:
    platform::Clock& clock() const;

    platform::Clock* clock_;
    mutable std::mutex mutex_;
    YVTransactionIntervalReader intervalReader_;
    std::optional<std::string> transactionGuid_;
    double lastUpdateKeyTime_ = 0;
    // The age of the key is measured on the monotonic clock, so a change of the wall clock neither keeps an
    // old key alive nor renews one early.
    std::chrono::steady_clock::time_point keyMadeAt_{};
};
