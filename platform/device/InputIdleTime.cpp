#include "platform/device/InputIdleTime.h"

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <cstdint>

namespace platform {

namespace {

constexpr const char* kIdleMonitorService = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kIdleMonitorObject = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr const char* kIdleMonitorInterface = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kGetIdletime = "GetIdletime";
// The answer is a counter the compositor keeps: it comes at once or not at all.
constexpr std::chrono::seconds kCallTimeout{2};
// A counter beyond any real idle time (about 285 years) is capped, so callers can convert it freely.
constexpr std::uint64_t kLongestIdleMilliseconds = 9'000'000'000'000;

} // namespace

std::optional<std::chrono::milliseconds> userInputIdleTime(const std::string& busAddress)
{
    try {
        std::unique_ptr<sdbus::IConnection> connection = busAddress.empty()
                                                             ? sdbus::createSessionBusConnection()
                                                             : sdbus::createSessionBusConnectionWithAddress(busAddress);
        std::unique_ptr<sdbus::IProxy> proxy = sdbus::createProxy(*connection, kIdleMonitorService, kIdleMonitorObject);
        std::uint64_t milliseconds = 0;
        proxy->callMethod(kGetIdletime)
            .onInterface(kIdleMonitorInterface)
            .withTimeout(kCallTimeout)
            .storeResultsTo(milliseconds);
        return std::chrono::milliseconds(std::min(milliseconds, kLongestIdleMilliseconds));
    } catch (const sdbus::Error&) {
        return std::nullopt; // no session bus, or no compositor that counts idle time
    }
}

} // namespace platform
