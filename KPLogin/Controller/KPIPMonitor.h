#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform {
class NetworkSource;
struct NetworkChange;
} // namespace platform

// Registered with the network monitor while address changes should run the access-list check; only its
// presence matters.
class KPIPMonitorDelegate
{
public:
    virtual ~KPIPMonitorDelegate() = default;
    // Never called: the monitor runs the check itself.
    virtual void ipMonitorDidChangeAddress() {}
};

// Watches the machine's network configuration and, when the IPv4 address changes while a user is logged in
// and a delegate is set, runs the auth service's access-list check. Its state belongs to the main queue,
// where the source reports changes.
class KPIPMonitor
{
public:
    // Starts watching the source at once.
    explicit KPIPMonitor(std::shared_ptr<platform::NetworkSource> source);
    ~KPIPMonitor();
    KPIPMonitor(const KPIPMonitor&) = delete;
    KPIPMonitor& operator=(const KPIPMonitor&) = delete;

    // The monitor of the machine's network (rtnetlink), made on first use.
    static KPIPMonitor& shared();

    // Not owned; set by the facade (which lives for the process) while the check is wanted.
    KPIPMonitorDelegate* delegate = nullptr;

    const std::optional<std::string>& currentIP() const { return currentIP_; }
    // Logs the change and runs the check when a delegate is set and the address is new.
    void setCurrentIP(std::optional<std::string> address);

    // The machine's address now: a tunnel's first, else the primary interface's.
    std::optional<std::string> currentAddress() const;

    // The access-list check for the logged-in user; a refusal that names the address tells the host.
    static void checkAcl();

private:
    void networkDidChange(const platform::NetworkChange& change);

    std::shared_ptr<platform::NetworkSource> source_;
    std::optional<std::string> currentIP_;
    std::shared_ptr<void> observation_;
};
