#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One network interface as the kernel lists it under /sys/class/net.
struct NetworkInterface
{
    std::string name;
    std::string macAddress; // "xx:xx:xx:xx:xx:xx" in lower case; empty when the link has no such address
    int index = 0;
    bool isEthernet = false; // Ethernet link type: wired and Wi-Fi alike
    bool isWireless = false;
    bool isHardware = false; // backed by a device, not a bridge, tunnel, veth or loopback
};

// The interfaces under `sysClassNet` in index order; none when the folder cannot be read.
std::optional<std::vector<NetworkInterface>>
listNetworkInterfaces(const std::filesystem::path& sysClassNet = "/sys/class/net");

// MAC addresses of the machine's own Ethernet and Wi-Fi hardware, in index order.
std::vector<std::string> hardwareMacAddresses(const std::vector<NetworkInterface>& interfaces);

// The MAC address of the machine's primary network hardware: the first wired Ethernet interface, else the
// first Wi-Fi interface; empty when the machine has none.
std::string primaryMacAddress(const std::vector<NetworkInterface>& interfaces);

// One IPv4 address of an interface, as getifaddrs lists it.
struct InterfaceAddress
{
    std::string interfaceName;
    std::string address; // dotted decimal
    bool isUp = false;
    bool isRunning = false;
};

// The IPv4 addresses of every interface, in the order the kernel lists them; none when the list cannot be read.
std::optional<std::vector<InterfaceAddress>> listIPv4Addresses();

// YES when `host` resolves and the machine has a route to one of its addresses (no packet is sent).
bool hasRouteToHost(const std::string& host);

} // namespace platform
