/*
 * Creates and caches two random identifiers and picks one local IPv4 address from the interface
 * list. The process GUID sits in a static with its own mutex and is shared by the whole process,
 * while the transaction key belongs to an instance and is guarded by mutex_. getTransactionKey
 * first gets the lifetime from checkedTimeInterval, which runs the configured reader, then
 * compares the key's age with it and either returns the key or draws a new one through
 * generateNewGuid. The lifetime must be read before mutex_ is taken, because both steps lock it.
 */
#include "app/serverapi/keys/DMPublicOCClass.h"

#include "app/logging/YVLog.h"
#include "platform/core/NoDestructor.h"
#include "platform/files/DeveloperFolder.h"
#include "platform/files/PropertyList.h"
#include "platform/time/Clock.h"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <sys/random.h>
#include <system_error>

namespace {

// The key of the machine-wide developer configuration file.
constexpr const char* kTransactionTimeIntervalKey = "transactionTimeInterval";

// Interfaces whose address the server is told, by name prefix. The first group are the machine's own
// network links (wired and Wi-Fi, under both naming schemes); the second are VPN tunnels, used only when
// no link has an address.
constexpr std::string_view kLinkPrefixes[] = {"en", "eth", "wl"};
// Both "utun" and "tun" are needed, since the match is at the start of the name: "utun3" does not
// begin with "tun".
constexpr std::string_view kTunnelPrefixes[] = {"utun", "tun", "wg"};

bool hasAnyPrefix(const std::string& name, std::span<const std::string_view> prefixes)
{
    for (std::string_view prefix : prefixes)
        if (name.starts_with(prefix))
            return true;
    return false;
}

struct ProcessGuid
{
    std::mutex mutex;
    std::optional<std::string> value;
};

ProcessGuid& processGuid()
{
    // The static is built on the first call, and the language makes that happen once even when
    // several threads arrive together.
    static platform::NoDestructor<ProcessGuid> guid;
    return *guid;
}

std::array<std::uint8_t, 16> randomBytes()
{
    std::array<std::uint8_t, 16> bytes{};
    size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal. If it gives
        // 10, the next round asks for the remaining 6; after EINTR the same request is repeated.
        ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n > 0)
            filled += static_cast<size_t>(n);
        else if (errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "getrandom"); // the kernel lacks it: unusable
    }
    return bytes;
}

} // namespace

DMPublicOCClass::DMPublicOCClass(platform::Clock* clock, YVTransactionIntervalReader intervalReader)
    : clock_(clock), intervalReader_(std::move(intervalReader))
{
}

DMPublicOCClass& DMPublicOCClass::sharedInstance()
{
    static platform::NoDestructor<DMPublicOCClass> instance(
        nullptr, configFileIntervalReader(platform::developer::machineConfigFile()));
    return *instance;
}

// The machine-wide file belongs to the administrator: a missing or unusable value means the default lifetime,
// which lives in memory only.
YVTransactionIntervalReader DMPublicOCClass::configFileIntervalReader(std::string path)
{
    // checkedTimeInterval copies the reader on every call, and std::function needs a copyable
    // target, which a bare atomic is not. The shared pointer makes all copies use one flag, so the
    // warning appears once per reader.
    auto warned = std::make_shared<std::atomic<bool>>(false);
    return [path = std::move(path), warned]() -> std::optional<double> {
        nlohmann::json root;
        platform::FileStatus status = platform::plist::readFile(path, root);
        // A missing file is an ordinary case and stays silent. exchange returns the old value, so
        // of several threads failing at once just one logs.
        if (!status && status.error != ENOENT && !warned->exchange(true))
            YVLogWarn(YVLogCategoryLogin, "cannot read {}, the default key lifetime applies: {}", path, status.message);
        if (!status || !root.is_object())
            return std::nullopt;
        auto value = root.find(kTransactionTimeIntervalKey);
        // Integers and fractions both pass. Zero, negative or NaN values are returned as they are
        // and turned into the default by checkedTimeInterval.
        if (value == root.end() || !value->is_number())
            return std::nullopt;
        return value->get<double>();
    };
}

std::string DMPublicOCClass::getGuid()
{
    ProcessGuid& guid = processGuid();
    std::lock_guard lock(guid.mutex);
    // If generateNewGuid throws, the value stays empty and the next call tries again.
    if (!guid.value)
        guid.value = generateNewGuid();
    return *guid.value;
}

void DMPublicOCClass::resetGuid()
{
    ProcessGuid& guid = processGuid();
    std::lock_guard lock(guid.mutex);
    guid.value.reset();
}

std::string DMPublicOCClass::generateNewGuid()
{
    std::array<std::uint8_t, 16> bytes = randomBytes();
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4: random
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    // 32 hex digits, 4 hyphens and the closing zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

std::string DMPublicOCClass::getIPAddress()
{
    std::optional<std::vector<platform::InterfaceAddress>> interfaces = platform::listIPv4Addresses();
    if (!interfaces) {
        YVLogWarn(YVLogCategoryLogin, "cannot list the network interfaces: {}", std::strerror(errno));
        return {};
    }
    return getIPAddress(*interfaces);
}

std::string DMPublicOCClass::getIPAddress(const std::vector<platform::InterfaceAddress>& interfaces)
{
    std::string lastTunnel;
    for (const platform::InterfaceAddress& interface : interfaces) {
        if (!interface.isUp || !interface.isRunning || interface.address.empty())
            continue;
        if (hasAnyPrefix(interface.interfaceName, kLinkPrefixes))
            return interface.address;
        // Overwritten by each later tunnel, and the loop goes on: a link listed after the tunnels
        // still wins.
        if (hasAnyPrefix(interface.interfaceName, kTunnelPrefixes))
            lastTunnel = interface.address;
    }
    return lastTunnel;
}

std::string DMPublicOCClass::getTransactionKey()
{
    // Must stay ahead of the lock below: checkedTimeInterval locks mutex_ itself, and a std::mutex
    // may not be locked twice by one thread.
    const double lifetime = checkedTimeInterval();
    platform::Clock& time = clock();
    const auto now = time.steadyNow();
    std::lock_guard lock(mutex_);
    const std::chrono::duration<double> age = now - keyMadeAt_;
    // With a lifetime of 600, a key made at second 100 is kept at second 700 and replaced at 701.
    // If another thread renewed the key after `now` was read, the age is negative and that fresh
    // key is kept.
    if (transactionGuid_ && lifetime >= age.count())
        return *transactionGuid_;
    transactionGuid_ = generateNewGuid();
    keyMadeAt_ = now;
    lastUpdateKeyTime_ = std::chrono::duration<double>(time.now().time_since_epoch()).count();
    return *transactionGuid_;
}

double DMPublicOCClass::checkedTimeInterval() const
{
    YVTransactionIntervalReader reader;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock but called outside it, so a slow file read holds up no other
        // thread and a reader may itself use this object.
        reader = intervalReader_;
    }
    std::optional<double> configured = reader ? reader() : std::nullopt;
    // "> 0" is false for NaN as well: anything but a positive number means the default.
    if (configured && *configured > 0)
        return *configured;
    return kDefaultTransactionTimeInterval;
}

void DMPublicOCClass::setTransactionIntervalReader(YVTransactionIntervalReader reader)
{
    // The current key is not dropped; its age is measured against the new lifetime at the next
    // getTransactionKey.
    std::lock_guard lock(mutex_);
    intervalReader_ = std::move(reader);
}

std::optional<std::string> DMPublicOCClass::transactionGuid() const
{
    std::lock_guard lock(mutex_);
    return transactionGuid_;
}

double DMPublicOCClass::lastUpdateKeyTime() const
{
    std::lock_guard lock(mutex_);
    return lastUpdateKeyTime_;
}

platform::Clock& DMPublicOCClass::clock() const
{
    return clock_ ? *clock_ : platform::Clock::shared();
}
