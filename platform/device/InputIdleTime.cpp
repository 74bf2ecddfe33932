#include "platform/device/InputIdleTime.h"

#include "platform/core/LoadedLibrary.h"

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string_view>

// Last: Xlib defines macros (Bool, Status, None) that other headers use as names. Only the types are used:
// the functions come from the libraries loaded at the first ask (see X11Calls).
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace platform {

namespace {

constexpr const char* kIdleMonitorService = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kIdleMonitorObject = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr const char* kIdleMonitorInterface = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kGetIdletime = "GetIdletime";

constexpr const char* kLogindService = "org.freedesktop.login1";
// logind resolves "auto" to the caller's session, or to the user's display session when the caller has none.
constexpr const char* kLogindSessionObject = "/org/freedesktop/login1/session/auto";
constexpr const char* kLogindSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kIdleHint = "IdleHint";
// The monotonic twin of IdleSinceHint: a changed wall clock does not change the answer.
constexpr const char* kIdleSinceHintMonotonic = "IdleSinceHintMonotonic";

// The answers are counters the services keep: they come at once or not at all.
constexpr std::chrono::seconds kCallTimeout{2};
// A counter beyond any real idle time (about 285 years) is capped, so callers can convert it freely.
constexpr std::uint64_t kLongestIdleMilliseconds = 9'000'000'000'000;

std::chrono::milliseconds capped(std::uint64_t milliseconds)
{
    return std::chrono::milliseconds(std::min(milliseconds, kLongestIdleMilliseconds));
}

std::optional<std::chrono::milliseconds> gnomeIdleTime(const std::string& busAddress)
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
        return capped(milliseconds);
    } catch (const sdbus::Error&) {
        return std::nullopt; // no session bus, or no compositor that counts idle time
    }
}

std::uint64_t monotonicMicroseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

// logind keeps the hint only for graphical sessions whose desktop sets it; a hint never set (no time stamp)
// says nothing about the user.
std::optional<std::chrono::milliseconds> logindIdleTime()
{
    try {
        std::unique_ptr<sdbus::IConnection> connection = sdbus::createSystemBusConnection();
        std::unique_ptr<sdbus::IProxy> proxy = sdbus::createProxy(*connection, kLogindService, kLogindSessionObject);
        std::map<std::string, sdbus::Variant> properties;
        proxy->callMethod("GetAll")
            .onInterface(kPropertiesInterface)
            .withTimeout(kCallTimeout)
            .withArguments(kLogindSessionInterface)
            .storeResultsTo(properties);
        const auto hint = properties.find(kIdleHint);
        const auto since = properties.find(kIdleSinceHintMonotonic);
        if (hint == properties.end() || since == properties.end())
            return std::nullopt;
        const bool idle = hint->second.get<bool>();
        const std::uint64_t sinceMicroseconds = since->second.get<std::uint64_t>();
        if (sinceMicroseconds == 0)
            return std::nullopt;
        if (!idle)
            return std::chrono::milliseconds(0);
        const std::uint64_t now = monotonicMicroseconds();
        return capped(now > sinceMicroseconds ? (now - sinceMicroseconds) / 1000 : 0);
    } catch (const sdbus::Error&) {
        return std::nullopt; // no system bus, no logind, or the caller is in no session
    }
}

// The X libraries are the last source and most programs never reach them (a session bus answers, or there
// is no display at all), so they are loaded on the first ask rather than at every start: loaded, they and
// what they stand on hold pages of every process that links them. Loaded once, kept to the end.
struct X11Calls
{
    decltype(&XOpenDisplay) openDisplay = nullptr;
    decltype(&XCloseDisplay) closeDisplay = nullptr;
    decltype(&XDefaultRootWindow) defaultRootWindow = nullptr;
    decltype(&XFree) free = nullptr;
    decltype(&XScreenSaverQueryExtension) queryExtension = nullptr;
    decltype(&XScreenSaverAllocInfo) allocInfo = nullptr;
    decltype(&XScreenSaverQueryInfo) queryInfo = nullptr;

    // Found by loadedCalls<X11Calls>(); none when the library or a call is missing.
    static std::optional<X11Calls> load()
    {
        static LoadedLibrary x11("libX11.so.6");
        static LoadedLibrary screenSaver("libXss.so.1");
        X11Calls calls;
        if (!x11.find("XOpenDisplay", calls.openDisplay) || !x11.find("XCloseDisplay", calls.closeDisplay) ||
            !x11.find("XDefaultRootWindow", calls.defaultRootWindow) || !x11.find("XFree", calls.free) ||
            !screenSaver.find("XScreenSaverQueryExtension", calls.queryExtension) ||
            !screenSaver.find("XScreenSaverAllocInfo", calls.allocInfo) ||
            !screenSaver.find("XScreenSaverQueryInfo", calls.queryInfo))
            return std::nullopt;
        return calls;
    }
};

bool isWaylandSession()
{
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (type != nullptr && std::string_view(type) == "wayland") || std::getenv("WAYLAND_DISPLAY") != nullptr;
}

std::optional<std::chrono::milliseconds> x11IdleTime()
{
    // Without a display there is nothing to ask, and nothing to load.
    const char* displayName = std::getenv("DISPLAY");
    if (isWaylandSession() || displayName == nullptr || *displayName == '\0')
        return std::nullopt;
    const X11Calls* x = loadedCalls<X11Calls>();
    if (x == nullptr)
        return std::nullopt;
    const auto closeDisplay = [x](Display* display) { x->closeDisplay(display); };
    std::unique_ptr<Display, decltype(closeDisplay)> display(x->openDisplay(nullptr), closeDisplay);
    if (!display)
        return std::nullopt;
    int eventBase = 0;
    int errorBase = 0;
    if (!x->queryExtension(display.get(), &eventBase, &errorBase))
        return std::nullopt;
    const auto free = [x](XScreenSaverInfo* data) { x->free(data); };
    std::unique_ptr<XScreenSaverInfo, decltype(free)> info(x->allocInfo(), free);
    if (!info || !x->queryInfo(display.get(), x->defaultRootWindow(display.get()), info.get()))
        return std::nullopt;
    return capped(info->idle);
}

} // namespace

std::optional<std::chrono::milliseconds> userInputIdleTime(const std::string& busAddress)
{
    if (auto idle = gnomeIdleTime(busAddress))
        return idle;
    if (auto idle = logindIdleTime())
        return idle;
    return x11IdleTime();
}

} // namespace platform
