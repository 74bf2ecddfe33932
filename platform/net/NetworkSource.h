#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One network interface with its IPv4 addresses, in the order getifaddrs lists them.
struct NetworkInterfaceState
{
    int index = 0;
    std::string name;
    bool isUp = false;
    bool isLoopback = false;
    std::vector<std::string> ipv4Addresses; // dotted decimal
};

struct NetworkSnapshot
{
    // In index order.
    std::vector<NetworkInterfaceState> interfaces;
    // The interface of the IPv4 default route with the lowest metric; none without such a route.
    std::optional<std::string> primaryInterface;

    const NetworkInterfaceState* find(const std::string& name) const;
};

// Which kinds of the configuration a burst of kernel messages changed.
struct NetworkChange
{
    bool links = false;
    bool addresses = false;
    bool routes = false;

    bool any() const { return links || addresses || routes; }
    // "links", "addresses", "routes": the kinds that changed, in that order.
    std::vector<std::string> kinds() const;
};

// What a network-change watcher needs of the machine.
class NetworkSource
{
public:
    using Handler = std::function<void(const NetworkChange&)>;
    using Observation = std::shared_ptr<void>;

    virtual ~NetworkSource() = default;
    virtual NetworkSnapshot snapshot() const = 0;
    // Change reports go to `handler` on the main queue while the returned observation lives.
    virtual Observation observe(Handler handler) = 0;
};

} // namespace platform
