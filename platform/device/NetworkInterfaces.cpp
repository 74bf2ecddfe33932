/*
 * Reads the machine's network interfaces from sysfs and its IPv4 addresses from getifaddrs, and
 * asks the kernel whether it has a route to a host. listNetworkInterfaces() turns each entry of
 * the folder into one record and sorts them; hardwareMacAddresses() and primaryMacAddress() only
 * filter that vector, so their results follow its order. An attribute that cannot be read becomes
 * a fallback value in its record, while a folder or address list that cannot be opened gives
 * nullopt, which callers can tell from an empty list.
 */
#include "platform/device/NetworkInterfaces.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <fstream>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* kAddressFile = "address";
constexpr const char* kTypeFile = "type";
constexpr const char* kIndexFile = "ifindex";
constexpr const char* kDeviceLink = "device";
constexpr const char* kWirelessFolder = "wireless";
constexpr const char* kPhyLink = "phy80211";

// The first line of a small sysfs file, without surrounding blanks; empty when it cannot be read.
std::string readAttribute(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    auto notBlank = [](unsigned char c) { return !std::isspace(c); };
    line.erase(line.begin(), std::find_if(line.begin(), line.end(), notBlank));
    line.erase(std::find_if(line.rbegin(), line.rend(), notBlank).base(), line.end());
    return line;
}

int readNumber(const std::filesystem::path& file, int fallback)
{
    // std::stoi throws on empty or non-numeric text and on a number too large for int, so a
    // missing file and a malformed one both end in the fallback.
    try {
        return std::stoi(readAttribute(file));
    } catch (const std::exception&) {
        return fallback;
    }
}

// Six bytes written as lower-case hex pairs joined by ":"; anything else (or all zeros) is no MAC address.
std::string normalisedMacAddress(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    if (text.size() != 17 || text == "00:00:00:00:00:00")
        return {};
    // Index 2, 5, 8, 11 and 14 must hold a colon and the other places a hex digit: 6 * 2 digits +
    // 5 colons = 17 characters.
    for (size_t i = 0; i < text.size(); ++i) {
        bool separator = i % 3 == 2;
        if (separator ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return {};
    }
    return text;
}

bool pathExists(const std::filesystem::path& path)
{
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

bool isOwnHardware(const NetworkInterface& interface)
{
    return interface.isHardware && interface.isEthernet && !interface.macAddress.empty();
}

struct IfAddrsDeleter
{
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

struct AddrInfoDeleter
{
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// Connecting a datagram socket only asks the kernel for a route; nothing goes out on the wire.
bool hasRouteTo(const addrinfo& address)
{
    int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0)
        return false;
    bool routed = ::connect(fd, address.ai_addr, address.ai_addrlen) == 0;
    ::close(fd);
    return routed;
}

} // namespace

std::optional<std::vector<NetworkInterface>> listNetworkInterfaces(const std::filesystem::path& sysClassNet)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(sysClassNet, error);
    if (error)
        return std::nullopt;
    std::vector<NetworkInterface> interfaces;
    for (const auto& entry : entries) {
        const std::filesystem::path& dir = entry.path();
        NetworkInterface interface;
        interface.name = dir.filename().string();
        interface.macAddress = normalisedMacAddress(readAttribute(dir / kAddressFile));
        interface.index = readNumber(dir / kIndexFile, 0);
        // The fallback -1 differs from ARPHRD_ETHER, so an unreadable type leaves the flag false.
        interface.isEthernet = readNumber(dir / kTypeFile, -1) == ARPHRD_ETHER;
        interface.isWireless = pathExists(dir / kWirelessFolder) || pathExists(dir / kPhyLink);
        interface.isHardware = pathExists(dir / kDeviceLink);
        interfaces.push_back(std::move(interface));
    }
    // Directory order is unspecified, so sorting makes the result repeatable; names decide between
    // equal indexes, such as several that fell back to 0.
    std::sort(interfaces.begin(), interfaces.end(), [](const NetworkInterface& a, const NetworkInterface& b) {
        return std::tie(a.index, a.name) < std::tie(b.index, b.name);
    });
    return interfaces;
}

std::vector<std::string> hardwareMacAddresses(const std::vector<NetworkInterface>& interfaces)
{
    std::vector<std::string> addresses;
    for (const NetworkInterface& interface : interfaces)
        if (isOwnHardware(interface))
            addresses.push_back(interface.macAddress);
    return addresses;
}

// A wired adapter keeps its address, while Wi-Fi may present a randomised one: wired comes first.
std::string primaryMacAddress(const std::vector<NetworkInterface>& interfaces)
{
    // Two passes over the same order: with Wi-Fi at index 2 and a wired adapter at index 3, the
    // first pass skips the Wi-Fi one and returns the wired address.
    for (bool wireless : {false, true})
        for (const NetworkInterface& interface : interfaces)
            if (isOwnHardware(interface) && interface.isWireless == wireless)
                return interface.macAddress;
    return {};
}

bool hasRouteToHost(const std::string& host)
{
    if (host.empty())
        return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* raw = nullptr;
    if (getaddrinfo(host.c_str(), "443", &hints, &raw) != 0)
        return false;
    // Owns the whole list, so the early return on the first routed address frees it too.
    std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
    for (const addrinfo* item = list.get(); item; item = item->ai_next)
        if (hasRouteTo(*item))
            return true;
    return false;
}

std::optional<std::vector<InterfaceAddress>> listIPv4Addresses()
{
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0)
        return std::nullopt;
    std::unique_ptr<ifaddrs, IfAddrsDeleter> list(raw);
    std::vector<InterfaceAddress> addresses;
    for (const ifaddrs* item = list.get(); item; item = item->ifa_next) {
        // An interface without an address has a null ifa_addr, and other families come as entries
        // of their own; an interface with two IPv4 addresses yields two results.
        if (!item->ifa_addr || item->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
        if (!inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
            continue;
        addresses.push_back(
            {item->ifa_name, text, (item->ifa_flags & IFF_UP) != 0, (item->ifa_flags & IFF_RUNNING) != 0});
    }
    return addresses;
}

} // namespace platform
