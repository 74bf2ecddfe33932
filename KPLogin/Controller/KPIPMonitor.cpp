/*
 * Follows the machine's IPv4 address and starts an access-list check when it becomes a different
 * one. Each report from the source reaches networkDidChange, which picks an address from a new
 * snapshot and hands it to setCurrentIP, where it is compared with the stored one. A refusal that
 * names the user's address travels back through the main queue to the login delegate.
 */
#include "KPLogin/Controller/KPIPMonitor.h"

#include "KPLogin/API/AuthAPI.h"
#include "KPLogin/Controller/KPLog.h"
#include "KPLogin/Controller/KPLoginManager.h"
#include "platform/core/MainQueue.h"
#include "platform/core/NoDestructor.h"
#include "platform/net/NetlinkMonitor.h"

#include <string_view>

namespace {

// Linux's tunnels (VPN clients, WireGuard, PPP) besides the name the system looks for.
bool isTunnel(std::string_view name)
{
    // "utun" matches anywhere in the name, the other patterns only at its start: "wg0" and "tun1"
    // count as tunnels, "mytun0" does not.
    return name.find("utun") != std::string_view::npos || name.starts_with("tun") || name.starts_with("tap") ||
           name.starts_with("wg") || name.starts_with("ppp");
}

std::optional<std::string> vpnIPv4Address(const platform::NetworkSnapshot& snapshot)
{
    for (const platform::NetworkInterfaceState& state : snapshot.interfaces) {
        if (isTunnel(state.name) && !state.ipv4Addresses.empty())
            return state.ipv4Addresses.front();
    }
    return std::nullopt;
}

std::optional<std::string> enIPV4Address(const platform::NetworkSnapshot& snapshot)
{
    if (!snapshot.primaryInterface)
        return std::nullopt;
    const platform::NetworkInterfaceState* primary = snapshot.find(*snapshot.primaryInterface);
    // The primary interface may have no entry in the snapshot, or an entry without an IPv4
    // address; both count as having no address.
    if (!primary || primary->ipv4Addresses.empty())
        return std::nullopt;
    return primary->ipv4Addresses.front();
}

std::string printed(const std::optional<std::string>& value)
{
    return value ? "Optional(\"" + *value + "\")" : "nil";
}

std::string printed(const std::vector<std::string>& keys)
{
    std::string text = "[";
    // Text longer than the opening bracket means a key is already in, so a comma goes first: keys
    // a and b give ["a", "b"].
    for (const std::string& key : keys)
        text += (text.size() > 1 ? ", \"" : "\"") + key + "\"";
    return text + "]";
}

} // namespace

KPIPMonitor::KPIPMonitor(std::shared_ptr<platform::NetworkSource> source) : source_(std::move(source))
{
    // The callback holds a bare this. observation_ is the last member declared, so it is released
    // before the source and address the callback uses.
    observation_ = source_->observe([this](const platform::NetworkChange& change) { networkDidChange(change); });
}

KPIPMonitor::~KPIPMonitor() = default;

KPIPMonitor& KPIPMonitor::shared()
{
    // The machine's monitor lives for the process; the shared pointer only borrows it.
    static platform::NoDestructor<KPIPMonitor> monitor{
        std::shared_ptr<platform::NetworkSource>(&platform::NetlinkMonitor::shared(), [](platform::NetworkSource*) {})};
    return *monitor;
}

std::optional<std::string> KPIPMonitor::currentAddress() const
{
    const platform::NetworkSnapshot snapshot = source_->snapshot();
    if (auto address = vpnIPv4Address(snapshot))
        return address;
    return enIPV4Address(snapshot);
}

void KPIPMonitor::networkDidChange(const platform::NetworkChange& change)
{
    const std::vector<std::string> keys = change.kinds();
    const std::optional<std::string> address = keys.empty() ? std::nullopt : currentAddress();
    if (address) {
        kplog::info("[Login] new ip is:" + *address);
        setCurrentIP(address);
        return;
    }
    kplog::info("[Login]ip changed keys:" + printed(keys) + ", ip is:" + printed(address));
}

void KPIPMonitor::setCurrentIP(std::optional<std::string> address)
{
    kplog::info("[Login] set new ip:" + printed(address) + ", old ip:" + printed(currentIP_));
    const std::optional<std::string> old = std::exchange(currentIP_, std::move(address));
    // A first address after none counts as new. The address is stored even without a delegate.
    if (!currentIP_ || (old && *old == *currentIP_))
        return;
    if (delegate)
        checkAcl();
}

void KPIPMonitor::checkAcl()
{
    const bool loggedIn = KPLoginManager::shared().isLoggedIn();
    kplog::info(std::string("[Login] begin check acl, isLoggedIn is:") + (loggedIn ? "true" : "false"));
    if (!loggedIn)
        return;
    AuthAPI::checkAcl(0, [](bool allowed, std::optional<std::string> userIp) {
        if (allowed || !userIp)
            return;
        platform::MainQueue::shared().post([userIp] {
            kplog::info("[Login] acl check need logout cause ip changed, user ip is " + *userIp);
            if (auto delegate = KPLoginManager::shared().loginDelegate.lock())
                delegate->aclCheckDidFail(userIp);
        });
    });
}
