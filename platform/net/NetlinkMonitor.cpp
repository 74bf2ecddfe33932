/*
 * Reads links, default routes and IPv4 addresses from the kernel, and watches rtnetlink on a
 * background thread for changes to them. The thread sleeps in poll, gathers a burst of
 * notifications into one NetworkChange, dumps links and routes again to renew the reachability
 * status, then posts the change to the observers through the main queue. Thread, monitor object
 * and callers share one Impl: the status and the report counter are atomic, and a mutex guards the
 * observer list. A snapshot takes its own path through a separate socket. The socket must join its
 * groups before the first dump, so that changes made after that dump are already queued.
 */
#include "platform/net/NetlinkMonitor.h"

#include "platform/core/MainQueue.h"
#include "platform/core/NoDestructor.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// A netlink datagram that does not fit the buffer is cut and its tail lost, so the buffer is
// generous.
constexpr std::size_t kReceiveBuffer = 64 * 1024;
// Messages that follow each other this closely belong to one burst (one `ip` command, one DHCP lease).
constexpr int kBurstQuietMs = 50;

struct LinkRecord
{
    int index = 0;
    std::string name;
    unsigned flags = 0;
};

// One default route as the dump gives it. A route without a priority attribute keeps metric 0,
// which ranks it ahead of one with, say, metric 100.
struct DefaultRoute
{
    int family = AF_UNSPEC;
    std::vector<int> interfaces; // the output interface, or each hop of a multipath route
    std::uint32_t metric = 0;
};

struct DumpRecords
{
    std::vector<LinkRecord> links;
    std::vector<DefaultRoute> routes;
};

// Owns one descriptor and closes it on destruction. Copying is deleted because two owners would
// close the same number twice, possibly after it had been reused.
class Fd
{
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// An rtnetlink socket joined to `groups` (0 for a socket that only dumps); -1 when the kernel refuses one.
int openRouteSocket(std::uint32_t groups, std::uint32_t& portId)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    // The port id is left at 0, which asks the kernel to assign a unique one at bind. getsockname
    // then reads it back, because dump() needs it to recognise its answers.
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = groups;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    portId = address.nl_pid;
    return fd;
}

// Adds to the flags and never clears one, so a single NetworkChange can collect a whole burst.
// Message types other than these six leave it untouched.
void noteKind(std::uint16_t type, NetworkChange& change)
{
    switch (type) {
    case RTM_NEWLINK:
    case RTM_DELLINK:
        change.links = true;
        break;
    case RTM_NEWADDR:
    case RTM_DELADDR:
        change.addresses = true;
        break;
    case RTM_NEWROUTE:
    case RTM_DELROUTE:
        change.routes = true;
        break;
    default:
        break;
    }
}

std::optional<LinkRecord> parseLink(const nlmsghdr* message)
{
    // The header must cover the fixed part before it is read; a shorter message yields no record.
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
        return std::nullopt;
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
    LinkRecord link;
    link.index = info->ifi_index;
    link.flags = info->ifi_flags;
    int length = static_cast<int>(IFLA_PAYLOAD(message));
    for (const rtattr* attribute = IFLA_RTA(info); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        // The attribute normally includes the terminating zero, so "eth0" has a payload of 5 and a
        // name of 4 characters. strnlen also bounds the read when the zero is absent.
        if (attribute->rta_type == IFLA_IFNAME)
            link.name.assign(static_cast<const char*>(RTA_DATA(attribute)),
                             strnlen(static_cast<const char*>(RTA_DATA(attribute)), RTA_PAYLOAD(attribute)));
    }
    return link;
}

// A unicast default route of the main table; none for any other route.
std::optional<DefaultRoute> parseDefaultRoute(const nlmsghdr* message)
{
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return std::nullopt;
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
    // A destination prefix of length 0 matches all addresses, which is what makes a route the
    // default one.
    if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST)
        return std::nullopt;
    DefaultRoute found;
    found.family = route->rtm_family;
    // The header field has 8 bits and cannot hold larger table numbers. The RTA_TABLE attribute
    // carries the full 32 bits and replaces it when present, so the table is tested after the
    // loop.
    std::uint32_t table = route->rtm_table;
    int length = static_cast<int>(RTM_PAYLOAD(message));
    for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        const void* data = RTA_DATA(attribute);
        if (attribute->rta_type == RTA_TABLE && RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t))
            std::memcpy(&table, data, sizeof table);
        else if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) >= sizeof(int)) {
            int index = 0;
            // Attribute data is copied out with memcpy instead of being read through a cast
            // pointer, after the payload size has been checked.
            std::memcpy(&index, data, sizeof index);
            found.interfaces.push_back(index);
        } else if (attribute->rta_type == RTA_PRIORITY && RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t))
            std::memcpy(&found.metric, data, sizeof found.metric);
        else if (attribute->rta_type == RTA_MULTIPATH) {
            auto hops = static_cast<int>(RTA_PAYLOAD(attribute));
            // The remaining length is reduced by the current hop's size before the pointer moves
            // on; in the reverse order the next hop's length would be subtracted, possibly from
            // beyond the attribute.
            for (const auto* hop = static_cast<const rtnexthop*>(data); RTNH_OK(hop, hops);
                 hops -= NLMSG_ALIGN(hop->rtnh_len), hop = RTNH_NEXT(hop))
                found.interfaces.push_back(hop->rtnh_ifindex);
        }
    }
    if (table != RT_TABLE_MAIN)
        return std::nullopt;
    return found;
}

bool sendDumpRequest(int fd, std::uint16_t type, std::uint32_t sequence)
{
    struct
    {
        nlmsghdr header;
        union {
            ifinfomsg link;
            rtmsg route;
        } body;
    } request{};
    // The two bodies differ in size, so the length follows the type: 16 + 16 = 32 bytes for links,
    // 16 + 12 = 28 for routes. The zeroed body leaves the family unspecified, which requests
    // routes of all families.
    const std::size_t bodyLength = type == RTM_GETLINK ? sizeof(ifinfomsg) : sizeof(rtmsg);
    request.header.nlmsg_len = NLMSG_LENGTH(bodyLength);
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
           static_cast<ssize_t>(request.header.nlmsg_len);
}

// Sends one dump request and reads its answer. Messages that are not part of the answer (notifications on a
// socket joined to groups) are noted in `others`. False when the dump failed.
bool dump(int fd, std::uint32_t portId, std::uint16_t type, std::uint32_t sequence, DumpRecords& records,
          NetworkChange& others)
{
    if (!sendDumpRequest(fd, type, sequence))
        return false;
    // An answer can span several datagrams, so reading goes on until NLMSG_DONE. Records already
    // appended stay in place when a later step fails, so callers use them only after success.
    std::vector<char> buffer(kReceiveBuffer);
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        // The kernel answers a dump at once; a bound keeps a lost answer from stopping the thread.
        if (::poll(&waiting, 1, 2000) <= 0)
            return false;
        const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOBUFS) {
                // The socket's queue overflowed and notifications may be among what was lost, so
                // all kinds count as changed. Reading continues because the rest of the answer may
                // still come.
                others = {true, true, true};
                continue;
            }
            return false;
        }
        auto length = static_cast<unsigned>(received);
        for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(message, length);
             message = NLMSG_NEXT(message, length)) {
            // An answer carries this socket's port id and the request's sequence number; both must
            // match. A mismatch is treated as a notification and kept as a change instead of being
            // dropped.
            if (message->nlmsg_pid != portId || message->nlmsg_seq != sequence) {
                noteKind(message->nlmsg_type, others);
                continue;
            }
            if (message->nlmsg_type == NLMSG_DONE)
                return true;
            if (message->nlmsg_type == NLMSG_ERROR)
                return false;
            if (message->nlmsg_type == RTM_NEWLINK) {
                if (auto link = parseLink(message))
                    records.links.push_back(std::move(*link));
            } else if (message->nlmsg_type == RTM_NEWROUTE) {
                if (auto route = parseDefaultRoute(message))
                    records.routes.push_back(std::move(*route));
            }
        }
    }
}

bool dumpAll(int fd, std::uint32_t portId, std::uint32_t& sequence, DumpRecords& records, NetworkChange& others)
{
    // The number is raised before each request, so the first two dumps use 1 and 2 and a late
    // answer to an earlier one is not mistaken for the current one. When the link dump fails,
    // routes are not requested.
    return dump(fd, portId, RTM_GETLINK, ++sequence, records, others) &&
           dump(fd, portId, RTM_GETROUTE, ++sequence, records, others);
}

// Reachable means that a default route, IPv4 or IPv6, leaves through an interface that is up and
// not loopback. No packet is sent to test it. For a multipath route one such hop is enough, and an
// interface absent from the link dump does not count.
Reachability::Status reachabilityOf(const DumpRecords& records)
{
    std::map<int, unsigned> flags;
    for (const LinkRecord& link : records.links)
        flags[link.index] = link.flags;
    for (const DefaultRoute& route : records.routes) {
        if (route.family != AF_INET && route.family != AF_INET6)
            continue;
        for (int index : route.interfaces) {
            const auto found = flags.find(index);
            if (found != flags.end() && (found->second & IFF_UP) && !(found->second & IFF_LOOPBACK))
                return Reachability::Status::Reachable;
        }
    }
    return Reachability::Status::NotReachable;
}

// The IPv4 addresses of each interface, in the order getifaddrs lists them.
std::map<std::string, std::vector<std::string>> ipv4AddressesByInterface()
{
    std::map<std::string, std::vector<std::string>> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // Interfaces without an address are listed with a null ifa_addr, so that is tested before
        // the family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
            addresses[entry->ifa_name].push_back(text);
    }
    ::freeifaddrs(list);
    return addresses;
}

} // namespace

// The pointer refers into this snapshot's own vector: it is valid while the snapshot lives and its
// interfaces are not modified. Null when no interface has the name.
const NetworkInterfaceState* NetworkSnapshot::find(const std::string& name) const
{
    const auto found = std::ranges::find(interfaces, name, &NetworkInterfaceState::name);
    return found == interfaces.end() ? nullptr : &*found;
}

std::vector<std::string> NetworkChange::kinds() const
{
    std::vector<std::string> names;
    if (links)
        names.emplace_back("links");
    if (addresses)
        names.emplace_back("addresses");
    if (routes)
        names.emplace_back("routes");
    return names;
}

// Builds the snapshot from scratch on the calling thread. When the socket or a dump fails, the
// result is empty, with no interfaces and no primary one.
NetworkSnapshot readNetworkSnapshot()
{
    NetworkSnapshot snapshot;
    std::uint32_t portId = 0;
    const Fd socket(openRouteSocket(0, portId));
    if (socket.get() < 0)
        return snapshot;
    DumpRecords records;
    NetworkChange ignored;
    std::uint32_t sequence = 0;
    if (!dumpAll(socket.get(), portId, sequence, records, ignored))
        return snapshot;
    // Sorted by index so that the order of interfaces does not depend on the order of the dump.
    std::ranges::sort(records.links, {}, &LinkRecord::index);
    auto addresses = ipv4AddressesByInterface();
    for (const LinkRecord& link : records.links) {
        NetworkInterfaceState state;
        state.index = link.index;
        state.name = link.name;
        state.isUp = (link.flags & IFF_UP) != 0;
        state.isLoopback = (link.flags & IFF_LOOPBACK) != 0;
        if (auto found = addresses.find(link.name); found != addresses.end())
            state.ipv4Addresses = std::move(found->second);
        snapshot.interfaces.push_back(std::move(state));
    }
    const DefaultRoute* primary = nullptr;
    for (const DefaultRoute& route : records.routes) {
        // The lowest metric wins: of IPv4 routes with 600 and 100, the second is chosen. The
        // comparison is strict, so on a tie the route dumped first stays. IPv6 routes take no part
        // here.
        if (route.family == AF_INET && !route.interfaces.empty() && (!primary || route.metric < primary->metric))
            primary = &route;
    }
    if (primary) {
        // For a multipath route the first hop stands for the whole route.
        const auto link = std::ranges::find(records.links, primary->interfaces.front(), &LinkRecord::index);
        if (link != records.links.end())
            snapshot.primaryInterface = link->name;
    }
    return snapshot;
}

struct NetlinkMonitor::Impl
{
    struct Observer
    {
        Handler handler;
    };

    Fd socket;
    // Becomes readable once the destructor writes to it. It is not read back, so it stays readable
    // and whichever poll comes next sees the stop.
    Fd stop{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::uint32_t portId = 0;
    std::uint32_t sequence = 0;
    std::atomic<Status> status{Status::Unknown};
    std::atomic<unsigned long> reports{0};
    std::mutex mutex;
    std::vector<std::weak_ptr<Observer>> observers;
    std::thread thread;

    void run();
    // Reads until the burst has been quiet for a moment; false when the monitor stops meanwhile.
    bool drain(NetworkChange& change);
    void refreshStatus(NetworkChange& change);
    void report(const NetworkChange& change);
};

// Called when the socket is already readable, so the first poll returns at once. Each datagram
// restarts the 50 ms wait: messages at 0, 30 and 70 ms form one change, which is complete at about
// 120 ms.
bool NetlinkMonitor::Impl::drain(NetworkChange& change)
{
    std::vector<char> buffer(kReceiveBuffer);
    for (;;) {
        pollfd waiting[2] = {{socket.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
        const int ready = ::poll(waiting, 2, kBurstQuietMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return true;
        // Tested before the socket, so a steady stream of messages cannot delay the stop.
        if (waiting[1].revents)
            return false;
        const ssize_t received = ::recv(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (received < 0) {
            // Overflow: messages were lost, so anything may have changed.
            if (errno == ENOBUFS)
                change = {true, true, true};
            continue;
        }
        auto length = static_cast<unsigned>(received);
        for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(message, length);
             message = NLMSG_NEXT(message, length))
            noteKind(message->nlmsg_type, change);
    }
}

// Dumps on the monitored socket itself, so notifications can arrive between the answers; dump()
// adds those to the change. When a dump fails, the previous status stands.
void NetlinkMonitor::Impl::refreshStatus(NetworkChange& change)
{
    DumpRecords records;
    if (dumpAll(socket.get(), portId, sequence, records, change))
        status = reachabilityOf(records);
}

void NetlinkMonitor::Impl::report(const NetworkChange& change)
{
    // Strong references are collected under the mutex and used after it is released. This list
    // outlives the lock, so if one of them turns out to be the last, the handler is destroyed
    // without the mutex held.
    std::vector<std::shared_ptr<Observer>> live;
    {
        const std::lock_guard lock(mutex);
        std::erase_if(observers, [](const auto& observer) { return observer.expired(); });
        for (const auto& observer : observers) {
            if (auto held = observer.lock())
                live.push_back(std::move(held));
        }
    }
    // Counts reports, not deliveries: it rises by one even when nobody observes.
    ++reports;
    for (const auto& observer : live) {
        // The queued task holds the observer weakly, so one dropped before the main queue reaches
        // the task is not called.
        std::weak_ptr<Observer> weak = observer;
        MainQueue::shared().post([weak, change] {
            if (auto held = weak.lock())
                held->handler(change);
        });
    }
}

void NetlinkMonitor::Impl::run()
{
    NetworkChange ignored;
    // Gives the status its first value before waiting. Notifications met during this dump are not
    // reported.
    refreshStatus(ignored);
    for (;;) {
        pollfd waiting[2] = {{socket.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
        const int ready = ::poll(waiting, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || waiting[1].revents)
            return;
        NetworkChange change;
        if (!drain(change))
            return;
        refreshStatus(change);
        // Tested after the refresh because the dump may have added kinds. The status is renewed
        // before the report, so a handler that asks for it does not get the one from before the
        // burst.
        if (change.any())
            report(change);
    }
}

NetlinkMonitor::NetlinkMonitor() : impl_(std::make_shared<Impl>())
{
    // These groups match what is read elsewhere: links and the routes of both families decide the
    // status, and snapshots list IPv4 addresses.
    const std::uint32_t groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    impl_->socket.reset(openRouteSocket(groups, impl_->portId));
    // Without both descriptors no thread starts: the status stays Unknown and observers are not
    // called, while snapshots still open their own socket.
    if (impl_->socket.get() < 0 || impl_->stop.get() < 0)
        return;
    impl_->thread = std::thread([impl = impl_] { impl->run(); });
}

NetlinkMonitor::~NetlinkMonitor()
{
    if (!impl_->thread.joinable())
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(impl_->stop.get(), &one, sizeof one);
    // The thread may be inside a dump, which does not watch the stop descriptor, so this can wait
    // until that dump ends or times out.
    impl_->thread.join();
}

NetlinkMonitor& NetlinkMonitor::shared()
{
    // Kept for the life of the process, so its thread is not stopped at exit. Its registration as
    // the default happens once, on first use.
    static NoDestructor<NetlinkMonitor> monitor;
    static std::once_flag installed;
    std::call_once(installed, [] { Reachability::setDefault(&*monitor); });
    return *monitor;
}

NetworkSnapshot NetlinkMonitor::snapshot() const
{
    return readNetworkSnapshot();
}

// The list keeps just a weak reference, so the returned observation is what keeps the handler
// alive; releasing it ends the registration, and the next report removes the expired entry.
NetworkSource::Observation NetlinkMonitor::observe(Handler handler)
{
    auto observer = std::make_shared<Impl::Observer>(Impl::Observer{std::move(handler)});
    const std::lock_guard lock(impl_->mutex);
    impl_->observers.push_back(observer);
    return observer;
}

// Unknown until a first dump has succeeded. Reads the value the thread stored last and asks the
// kernel nothing.
Reachability::Status NetlinkMonitor::status() const
{
    return impl_->status.load();
}

unsigned long NetlinkMonitor::reportCount() const
{
    return impl_->reports.load();
}

} // namespace platform
