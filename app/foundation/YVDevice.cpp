/*
 * Answers questions about the machine and the running application, mostly by asking the platform
 * layer and turning the answer into the text that callers expect. Facts that stay the same during
 * a run pass through one compute-once helper into optional slots guarded by the object's mutex,
 * and a value given to a setter takes the place of the computed one. Load figures work
 * differently: they compare a new sample with the one left by the previous call, so their result
 * depends on who called last. The GUID operations only forward to DMPublicOCClass.
 */
#include "app/foundation/YVDevice.h"

#include "app/foundation/YVError.h"
#include "app/foundation/YVStringAdditions.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/keys/DMPublicOCClass.h"
#include "platform/core/LocalizedStrings.h"
#include "platform/core/LockedAccess.h"
#include "platform/core/NoDestructor.h"
#include "platform/device/InputIdleTime.h"
#include "platform/device/InterfaceLanguage.h"
#include "platform/device/MachineFacts.h"
#include "platform/device/NetworkInterfaces.h"
#include "platform/time/Clock.h"

#include <fmt/format.h>
#include <fmt/std.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cxxabi.h>
#include <limits>
#include <memory>
#include <thread>
#include <typeinfo>

// The application's versions come from the build (see this folder's CMakeLists.txt).
#ifndef YV_SHORT_VERSION
#define YV_SHORT_VERSION "0.0.0"
#endif
#ifndef YV_BUILD_VERSION
#define YV_BUILD_VERSION "0"
#endif

namespace {

constexpr const char* kShortVersion = YV_SHORT_VERSION;
constexpr const char* kBuildVersion = YV_BUILD_VERSION;
// The display name of the product; translated names come with the application's string tables.
constexpr const char* kProductName = "Yorvi Drive";
// Hashing key of the machine identifier: it ties the identifier to this application, so the machine's own
// id is never sent and other programs cannot match it.
constexpr std::array<std::uint8_t, 16> kMachineIdentifierKey = {0x00, 0xf9, 0xe6, 0x76, 0x37, 0xf3, 0x12, 0xfd,
                                                                0x55, 0xc2, 0xb0, 0xf1, 0xc5, 0x58, 0xa0, 0x4c};
// The service-type hash is the first characters of the SHA-256 text of the current second.
constexpr std::size_t kServiceTypeHashLength = 11;

// The interface language ("language[-Script]") as the language code the server and the texts know.
std::string languageCodeFor(const std::string& language)
{
    // Each comparison is against the whole text, so a bare "zh" or a tag with a region such as
    // "ko-KR" falls through to "en_US".
    if (language == "ko")
        return "ko_KR";
    if (language == "jp" || language == "ja")
        return "ja_JP";
    if (language == "zh-Hans")
        return "zh_CN";
    if (language == "zh-Hant")
        return "zh_TW";
    return "en_US";
}

// Returns the kept value, computing it first when there is none. The computation runs without the lock: two
// first callers may both compute, and the first result stays.
template <typename T, typename Compute> T cachedValue(std::mutex& mutex, std::optional<T>& slot, Compute compute)
{
    {
        // This lock ends with the inner block, so a slow computation never holds up readers of the
        // other facts that share the mutex.
        std::lock_guard lock(mutex);
        if (slot)
            return *slot;
    }
    T value = compute();
    std::lock_guard lock(mutex);
    // Looked at again because another thread or a setter may have filled the slot during the
    // computation. That value wins and is returned here too, so all callers agree.
    if (!slot)
        slot = std::move(value);
    return *slot;
}

// Turns a type name such as "St13runtime_error" into "std::runtime_error". The library allocates
// the result with malloc, hence std::free as the deleter; a name it cannot decode is returned
// unchanged.
std::string demangled(const char* name)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

// Must be called inside a catch handler, as the runtime knows a current exception only there. The
// type is null for an exception that did not come from C++.
std::string currentExceptionTypeName()
{
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? demangled(type->name()) : "unknown exception";
}

} // namespace

// Never destroyed: requests that end on worker threads while the process exits still read its facts.
YVDevice& YVDevice::sharedDevice()
{
    static platform::NoDestructor<YVDevice> device;
    return *device;
}

std::int32_t YVDevice::systemIdleTime() const
{
    // Counted as the login framework's away monitor counts it: nanoseconds shifted down by 30 bits.
    const std::optional<std::chrono::milliseconds> idle = platform::userInputIdleTime();
    // One unit is 2^30 ns, about 1.07 s: 60 s without input gives 60,000,000,000 >> 30 = 55.
    // Dividing by 10^9 instead would no longer agree with the away monitor's count.
    const std::int64_t seconds = idle ? std::chrono::duration_cast<std::chrono::nanoseconds>(*idle).count() >> 30 : 0;
    // Clamped before narrowing, so a very long idle time stays at the 32-bit maximum instead of
    // wrapping to a negative number.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(seconds, 0, std::numeric_limits<std::int32_t>::max()));
}

std::string YVDevice::systemLanguage()
{
    // Taken outside the lambda, where __PRETTY_FUNCTION__ would name the lambda's call operator
    // instead of this method.
    const char* function = __PRETTY_FUNCTION__;
    const int line = __LINE__;
    return cachedValue(mutex_, systemLanguage_, [function, line] {
        std::string language = platform::interfaceLanguage();
        // Prints the raw interface language, before it is mapped to a code, and only when the
        // value is computed; later calls answer from the slot silently.
        fmt::print(stderr, "🍀{} [Line:{}] [thread:{}] 🍀currentlanguage:{}\n", function, line,
                   std::this_thread::get_id(), language);
        return languageCodeFor(language);
    });
}

void YVDevice::setSystemLanguage(std::string language)
{
    // The text is not passed through languageCodeFor(), so callers give the finished code, such as
    // "ko_KR".
    platform::storeLocked(mutex_, systemLanguage_, std::move(language));
}

std::string YVDevice::systemVersion()
{
    return cachedValue(mutex_, systemVersion_, [] {
        platform::OperatingSystemVersion version = platform::operatingSystemVersion();
        return fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
    });
}

void YVDevice::setSystemVersion(std::string version)
{
    platform::storeLocked(mutex_, systemVersion_, std::move(version));
}

std::string YVDevice::systemMajorVersion()
{
    // Has its own slot: setting the full version with setSystemVersion() leaves the major version
    // as it was.
    return cachedValue(mutex_, systemMajorVersion_,
                       [] { return fmt::format("{}", platform::operatingSystemVersion().major); });
}

void YVDevice::setSystemMajorVersion(std::string version)
{
    platform::storeLocked(mutex_, systemMajorVersion_, std::move(version));
}

std::string YVDevice::deviceModelName()
{
    return cachedValue(mutex_, deviceModelName_, [] {
        std::string model = platform::hardwareModel();
        return model.empty() ? platform::machineArchitecture() : model;
    });
}

void YVDevice::setDeviceModelName(std::string name)
{
    platform::storeLocked(mutex_, deviceModelName_, std::move(name));
}

std::string YVDevice::primaryMacAddress()
{
    return cachedValue(mutex_, primaryMacAddress_, [] {
        std::optional<std::vector<platform::NetworkInterface>> interfaces = platform::listNetworkInterfaces();
        // A failed listing becomes an empty string, which is kept like any other result;
        // macAddressList() tries again instead.
        return interfaces ? platform::primaryMacAddress(*interfaces) : std::string();
    });
}

void YVDevice::setPrimaryMacAddress(std::string address)
{
    platform::storeLocked(mutex_, primaryMacAddress_, std::move(address));
}

// Does not use cachedValue(), because that would keep a failure as well. Here a failed listing
// leaves the slot empty and the next call lists the interfaces again.
std::optional<std::vector<std::string>> YVDevice::macAddressList()
{
    {
        std::lock_guard lock(mutex_);
        if (macAddressList_)
            return macAddressList_;
    }
    std::optional<std::vector<platform::NetworkInterface>> interfaces = platform::listNetworkInterfaces();
    if (!interfaces) {
        YVLogWarn(YVLogCategoryLogin, "cannot get mac address {} cause task cannot launch",
                  "the network interfaces cannot be listed");
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    if (!macAddressList_)
        macAddressList_ = platform::hardwareMacAddresses(*interfaces);
    return macAddressList_;
}

void YVDevice::setMacAddressList(std::optional<std::vector<std::string>> addresses)
{
    platform::storeLocked(mutex_, macAddressList_, std::move(addresses));
}

std::string YVDevice::currentIPAddress() const
{
    return DMPublicOCClass::getIPAddress();
}

std::string YVDevice::appName() const
{
    return platform::processName();
}

std::string YVDevice::appShortVersion() const
{
    return kShortVersion;
}

std::string YVDevice::appBuildVersion() const
{
    return kBuildVersion;
}

std::string YVDevice::appVersion() const
{
    return fmt::format("{}.{}", appShortVersion(), appBuildVersion());
}

std::string YVDevice::productName() const
{
    return kProductName;
}

std::string YVDevice::localizedProductName() const
{
    return platform::LocalizedStrings::find("IDS_DRIVE_NAME").value_or(kProductName);
}

bool YVDevice::isIntranetEnv() const
{
    std::string host;
    {
        // The host is copied out so that the route check runs without the lock.
        std::lock_guard lock(mutex_);
        host = probeHost_;
    }
    return platform::hasRouteToHost(host);
}

void YVDevice::setReachability(std::string probeHost)
{
    platform::storeLocked(mutex_, probeHost_, std::move(probeHost));
}

// `error` may be null and is left untouched on success. A std::runtime_error("disk full") gives
// the domain "std::runtime_error" and the description "disk full"; a thrown value not derived from
// std::exception gives only its type.
bool YVDevice::catchException(const std::function<void()>& block, YVError* error) const
{
    try {
        // An empty block counts as success; calling it would throw std::bad_function_call.
        if (block)
            block();
        return true;
    } catch (const std::exception& exception) {
        if (error)
            *error = YVError::errorWithDomain(currentExceptionTypeName(), 0, exception.what());
    } catch (...) {
        if (error)
            *error = YVError::errorWithDomain(currentExceptionTypeName(), 0);
    }
    return false;
}

std::string YVDevice::guid()
{
    return DMPublicOCClass::getGuid();
}

void YVDevice::resetGuid()
{
    DMPublicOCClass::resetGuid();
}

std::string YVDevice::generateNewGuid()
{
    return DMPublicOCClass::generateNewGuid();
}

std::string YVDevice::serviceType()
{
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(platform::Clock::shared().now().time_since_epoch());
    // Truncated to 32 bits as the service expects ("%i").
    std::string second = std::to_string(static_cast<std::int32_t>(seconds.count()));
    // The hash depends on the second alone, so two calls within the same second give the same
    // text.
    std::string hash = YVStringAdditions::stringBySHA256(second).substr(0, kServiceTypeHashLength);
    return fmt::format(fmt::runtime(YVServiceTypeFormat), kBuildVersion, hash);
}

std::string YVDevice::getUUID()
{
    std::string identifier = platform::machineIdentifier(kMachineIdentifierKey);
    if (identifier.empty())
        YVLogWarn(YVLogCategoryLogin, "cannot read the machine id for the device identifier");
    return identifier;
}

double YVDevice::cpuUsage()
{
    // Shared by the whole process: each successful call starts a new interval for every caller, so
    // two pollers shorten each other's measurements.
    static std::mutex mutex;
    static platform::CpuTicks previous;
    std::optional<platform::CpuTicks> ticks = platform::readCpuTicks();
    if (!ticks)
        return -1;
    std::lock_guard lock(mutex);
    // Counters only grow; a smaller value (a restored sample) counts as no time.
    auto elapsed = [](std::uint64_t now, std::uint64_t before) { return now > before ? now - before : 0; };
    // Example: user plus nice grows from 100 to 120, system from 50 to 60 and idle from 800 to
    // 890. Busy is 20 + 10 = 30, idle is 90, and the answer is 30 * 100 / 120 = 25.
    double busy = static_cast<double>(elapsed(ticks->user + ticks->nice, previous.user + previous.nice) +
                                      elapsed(ticks->system, previous.system));
    double idle = static_cast<double>(elapsed(ticks->idle, previous.idle));
    previous = *ticks;
    return busy + idle > 0 ? busy * 100 / (busy + idle) : 0;
}

double YVDevice::appCpuUsage()
{
    static std::mutex mutex;
    // Starting at zero makes the first call cover the time since the process started.
    static std::chrono::nanoseconds previousCpu{0};
    static std::chrono::nanoseconds previousRunning{0};
    std::optional<std::chrono::nanoseconds> cpu = platform::processCpuTime();
    std::optional<std::chrono::nanoseconds> running = platform::processRunningTime();
    if (!cpu || !running)
        return -1;
    std::lock_guard lock(mutex);
    // CPU time adds up over all threads, so the answer can pass 100: 1.5 s used in 1 s gives 150.
    double used = std::chrono::duration<double>(*cpu - previousCpu).count();
    double passed = std::chrono::duration<double>(*running - previousRunning).count();
    previousCpu = *cpu;
    previousRunning = *running;
    // The readings are taken before the lock, so a thread may arrive with older ones than those
    // stored. The differences then turn negative, and the answer is 0.
    return passed > 0 ? std::max(used, 0.0) * 100 / passed : 0;
}
