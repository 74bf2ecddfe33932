#pragma once

#include "platform/http/Reachability.h"
#include "platform/net/NetworkSource.h"

#include <memory>

namespace platform {

// The network source of the machine: one rtnetlink socket joined to the link, IPv4 address and IPv4/IPv6
// route groups, read on a thread of its own. A burst of messages is drained and becomes one report, posted
// to the main queue. Reachable when an IPv4 or IPv6 default route goes through an interface that is up and
// not loopback; unknown until the first dump has been read, and when the socket cannot be opened.
class NetlinkMonitor final : public NetworkSource, public Reachability
{
public:
    NetlinkMonitor();
    // Stops the thread and closes the socket.
    ~NetlinkMonitor() override;
    NetlinkMonitor(const NetlinkMonitor&) = delete;
    NetlinkMonitor& operator=(const NetlinkMonitor&) = delete;

    // The process-wide monitor, made on first use; it becomes the default reachability monitor.
    static NetlinkMonitor& shared();

    NetworkSnapshot snapshot() const override;
    Observation observe(Handler handler) override;
    Status status() const override;

    // Reports posted so far (tests wait on it).
    unsigned long reportCount() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// The configuration read now through rtnetlink dumps and getifaddrs; empty when it cannot be read.
NetworkSnapshot readNetworkSnapshot();

} // namespace platform
