/*
 * Keeps one process-wide set of logger settings behind static accessors. Flags and numbers are
 * atomics stored exactly as given; numbers are checked against their range on reading, so a setter
 * gives no sign that a value will be replaced. The crash callback and the instance identifiers
 * share a mutex because they cannot be read or replaced atomically. Identifiers are built from a
 * token and a server URL, then saved and looked up as plain text.
 */
#include "VantorSDK/Core/VantorAppLoggerSettings.h"

#include "platform/core/NoDestructor.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

namespace {

struct SettingsState
{
    std::atomic<bool> enableDebug{false};
    std::atomic<bool> enableClientSymbolication{true};
    // Zero stands for "never set"; every range excludes it, so the getters answer their defaults.
    std::atomic<int64_t> storageSize{0};
    std::atomic<int64_t> flushTimeInterval{0};
    std::atomic<int64_t> flushOnceCount{0};

    // The atomics above are read and written without this lock.
    std::mutex mutex; // guards the two below
    VantorAppLoggerSettings::CrashCallback crashCallback;
    std::optional<std::vector<std::string>> instanceIdentifies;
};

SettingsState& settingsState()
{
    static platform::NoDestructor<SettingsState> state;
    return *state;
}

// Both bounds are inclusive, and a value outside them is replaced, not clamped: a storage size of
// 5 with range 10 to 100 and fallback 100 gives 100, not 10.
int64_t inRangeOr(int64_t value, int64_t min, int64_t max, int64_t fallback)
{
    return value >= min && value <= max ? value : fallback;
}

// The host part of a URL: after "scheme://" and any "user@", up to the port, path, query or fragment.
std::string urlHost(const std::string& url)
{
    std::string rest = url;
    if (const auto scheme = rest.find("://"); scheme != std::string::npos)
        rest = rest.substr(scheme + 3);
    // Cut before looking for "@", or one in the path or query would be taken for the end of the
    // user part.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string::npos)
        rest = rest.substr(at + 1);
    // "[::1]:8080" gives "[::1]". Without a closing bracket, npos + 1 wraps to 0 and the host is
    // empty.
    if (!rest.empty() && rest.front() == '[') // an IPv6 literal keeps its colons
        return rest.substr(0, rest.find(']') + 1);
    // Without a port, find gives npos and substr keeps the whole text.
    return rest.substr(0, rest.find(':'));
}

} // namespace

bool VantorAppLoggerSettings::enableDebug()
{
    return settingsState().enableDebug.load();
}

void VantorAppLoggerSettings::setEnableDebug(bool enable)
{
    settingsState().enableDebug = enable;
}

bool VantorAppLoggerSettings::enableClientSymbolication()
{
    return true;
}

void VantorAppLoggerSettings::setEnableClientSymbolication(bool enable)
{
    settingsState().enableClientSymbolication = enable;
}

int64_t VantorAppLoggerSettings::storageSize()
{
    return inRangeOr(settingsState().storageSize.load(), kMinStorageSize, kMaxStorageSize, kDefaultStorageSize);
}

void VantorAppLoggerSettings::setStorageSize(int64_t megabytes)
{
    settingsState().storageSize = megabytes;
}

int64_t VantorAppLoggerSettings::flushTimeInterval()
{
    return inRangeOr(settingsState().flushTimeInterval.load(), kMinFlushTimeInterval, kMaxFlushTimeInterval,
                     kDefaultFlushTimeInterval);
}

void VantorAppLoggerSettings::setFlushTimeInterval(int64_t seconds)
{
    settingsState().flushTimeInterval = seconds;
}

int64_t VantorAppLoggerSettings::flushOnceCount()
{
    return inRangeOr(settingsState().flushOnceCount.load(), kMinFlushOnceCount, kMaxFlushOnceCount,
                     kDefaultFlushOnceCount);
}

void VantorAppLoggerSettings::setFlushOnceCount(int64_t count)
{
    settingsState().flushOnceCount = count;
}

VantorAppLoggerSettings::CrashCallback VantorAppLoggerSettings::crashCallback()
{
    auto& state = settingsState();
    std::lock_guard lock(state.mutex);
    // Returns a copy made under the lock, so the caller can run it without holding the mutex, and
    // a later replacement does not affect it.
    return state.crashCallback;
}

void VantorAppLoggerSettings::setCrashCallback(CrashCallback callback)
{
    if (!callback)
        return;
    auto& state = settingsState();
    std::lock_guard lock(state.mutex);
    state.crashCallback = std::move(callback);
}

std::string VantorAppLoggerSettings::getInstanceIdentifyByServer(const std::string& serverUrl, const std::string& token)
{
    return token + "@" + urlHost(serverUrl);
}

void VantorAppLoggerSettings::saveInstanceIdentify(const std::string& identify)
{
    auto& state = settingsState();
    std::lock_guard lock(state.mutex);
    if (!state.instanceIdentifies)
        state.instanceIdentifies.emplace();
    // Duplicates are kept; the lookup stops at the first match, so they do not change its answer.
    state.instanceIdentifies->push_back(identify);
}

bool VantorAppLoggerSettings::containsInstanceIdentify(const std::string& identify)
{
    auto& state = settingsState();
    std::lock_guard lock(state.mutex);
    if (!state.instanceIdentifies)
        return false;
    // The comparison is exact, including case, so the identifier must be spelled as it was saved.
    for (const auto& saved : *state.instanceIdentifies)
        if (saved == identify)
            return true;
    return false;
}

void VantorAppLoggerSettings::reset()
{
    auto& state = settingsState();
    // These are separate atomic stores, so a concurrent reader may see some values reset and
    // others not yet.
    state.enableDebug = false;
    state.enableClientSymbolication = true;
    state.storageSize = 0;
    state.flushTimeInterval = 0;
    state.flushOnceCount = 0;
    std::lock_guard lock(state.mutex);
    state.crashCallback = nullptr;
    state.instanceIdentifies.reset();
}
