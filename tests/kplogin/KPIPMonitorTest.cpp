/*
 * Feeds an address monitor with a made-up network and checks which address it picks, when a new
 * one leads to an access check, and which refusals reach the host. A test edits the source's
 * snapshot, which is silent, and then announces a change; the handler runs on the main queue,
 * compares addresses and may send a request to the local service. The number of requests the
 * service received is the main evidence. The last test turns to the shared monitors and how the
 * manager registers with them.
 */
#include "KPLogin/Controller/KPIPMonitor.h"
#include "platform/net/NetworkSource.h"
#include "tests/kplogin/KPLoginFixture.h"

namespace kptest {
namespace {

using namespace std::chrono_literals;
constexpr const char* kAclPath = "/auth/v1/domain-acl/user/check";

// The machine's network as the test says it is; changes are announced on the main queue.
class IPTestSource final : public platform::NetworkSource
{
public:
    platform::NetworkSnapshot snapshot() const override { return current; }
    // The returned observation holds the only strong reference to the handler, while the source
    // keeps a weak one. Dropping the observation is therefore enough to stop listening.
    Observation observe(Handler handler) override
    {
        auto held = std::make_shared<Handler>(std::move(handler));
        handlers_.push_back(held);
        return held;
    }
    // The flags stand for links, addresses and routes in that order, so the default announces a
    // change of addresses only.
    void announce(platform::NetworkChange change = {false, true, false})
    {
        for (const auto& weak : handlers_) {
            // The handler is looked up when the task runs, so one dropped between the announcement
            // and its delivery is not called.
            platform::MainQueue::shared().post([weak, change] {
                if (auto handler = weak.lock())
                    (*handler)(change);
            });
        }
    }

    platform::NetworkSnapshot current;

private:
    std::vector<std::weak_ptr<Handler>> handlers_;
};

platform::NetworkInterfaceState ipTestInterface(int index, const char* name, std::vector<std::string> addresses)
{
    return {index, name, true, false, std::move(addresses)};
}

struct IPTestRecorder : Recorder
{
    std::vector<std::optional<std::string>> refusals;
    void aclCheckDidFail(const std::optional<std::string>& userIp) override { refusals.push_back(userIp); }
};

class AddressChanges : public LoginFixture
{
protected:
    AddressChanges()
    {
        KPLoginManager::shared().loginDelegate = acl_;
        KPLoginManager::shared().logDelegate = acl_;
        // Two addresses on eth0, of which the first is the one expected.
        source_->current.interfaces = {ipTestInterface(1, "lo", {"127.0.0.1"}),
                                       ipTestInterface(2, "eth0", {"192.168.1.5", "192.168.1.6"})};
        source_->current.primaryInterface = "eth0";
        // A monitor separate from the shared one that setUp registered, so what the test source
        // announces arrives here only.
        monitor_.delegate = &KPLoginManager::shared();
    }

    // Announces a change and lets any check it started finish: its request answered (retries included) and
    // what its completion posted has run.
    void announceAndSettle(platform::NetworkChange change = {false, true, false})
    {
        source_->announce(change);
        // Runs the handler first, because until then no request has started and the running count
        // would be zero for the wrong reason.
        mainQueue_.runPending();
        const auto& transport = platform::HttpTransport::shared();
        // A completion on a worker may start another request, such as a retry. The count is
        // therefore read again once the workers are idle, and the loop ends only when both are
        // quiet.
        do {
            ASSERT_TRUE(pumpUntil([&] { return transport.runningCount() == 0; }));
            ASSERT_TRUE(platform::WorkerPool::shared().waitIdle(std::chrono::seconds(20)));
        } while (transport.runningCount() != 0);
        mainQueue_.runPending();
    }
    // Counts from the start of the test and is not reset, so an unchanged number means that
    // nothing was sent since.
    std::size_t checks() { return control().requestsTo(kAclPath).size(); }
    bool logged(const std::string& line)
    {
        // The recorder adds lines under this mutex, so reading them takes it too.
        const std::lock_guard lock(acl_->logMutex);
        return std::ranges::find(acl_->lines, line) != acl_->lines.end();
    }

    std::shared_ptr<IPTestRecorder> acl_ = std::make_shared<IPTestRecorder>();
    std::shared_ptr<IPTestSource> source_ = std::make_shared<IPTestSource>();
    // Declared after the source, because members are built in that order and this one takes the
    // source.
    KPIPMonitor monitor_{source_};
};

TEST_F(AddressChanges, TunnelsComeFirstThenThePrimaryInterface)
{
    using Interfaces = std::vector<platform::NetworkInterfaceState>;
    const auto eth0 = ipTestInterface(2, "eth0", {"192.168.1.5"});
    struct Row
    {
        const char* name;
        Interfaces interfaces;
        std::optional<std::string> primary;
        std::optional<std::string> address;
    };
    // A tunnel is told by its name, and "tun" inside a name is not enough: vtun0 is passed over.
    // Among tunnels with an address the lowest index wins, so ppp0 at 3 goes before the one at 4.
    // Without a tunnel only the primary interface counts, even if another has an address.
    const Row rows[] = {
        {"primary only", {eth0}, "eth0", "192.168.1.5"},
        {"tunnel wins", {eth0, ipTestInterface(7, "tun0", {"10.8.0.2", "10.8.0.3"})}, "eth0", "10.8.0.2"},
        {"tunnel without an address is skipped",
         {eth0, ipTestInterface(5, "tun0", {}), ipTestInterface(6, "wg0", {"10.9.0.2"})},
         "eth0",
         "10.9.0.2"},
        {"first tunnel in index order",
         {eth0, ipTestInterface(3, "ppp0", {"10.1.0.2"}), ipTestInterface(4, "myutun9", {"10.2.0.2"})},
         "eth0",
         "10.1.0.2"},
        {"tap and utun names", {ipTestInterface(3, "tap1", {"10.3.0.2"})}, std::nullopt, "10.3.0.2"},
        {"not a tunnel name", {eth0, ipTestInterface(3, "vtun0", {"10.4.0.2"})}, "eth0", "192.168.1.5"},
        {"no primary", {eth0}, std::nullopt, std::nullopt},
        {"primary without an address", {ipTestInterface(2, "eth0", {})}, "eth0", std::nullopt},
    };
    for (const Row& row : rows) {
        source_->current.interfaces = row.interfaces;
        source_->current.primaryInterface = row.primary;
        // Read straight from the snapshot, so no announcement is needed.
        EXPECT_EQ(monitor_.currentAddress(), row.address) << row.name;
    }
}

TEST_F(AddressChanges, OneCheckPerNewAddressWhileLoggedIn)
{
    KPLoginManager::shared().resetCookies(std::vector{cookie("QEV_SES", kToken)});
    announceAndSettle();
    EXPECT_EQ(monitor_.currentIP(), "192.168.1.5");
    EXPECT_TRUE(logged("[Login] new ip is:192.168.1.5"));
    EXPECT_EQ(checks(), 1u);
    announceAndSettle();
    EXPECT_EQ(checks(), 1u) << "the same address again runs no check";

    // No address anywhere: the keys are logged and the address kept.
    source_->current.primaryInterface.reset();
    announceAndSettle({true, false, true});
    EXPECT_TRUE(logged("[Login]ip changed keys:[\"links\", \"routes\"], ip is:nil"));
    // Keeping the old address is what makes the return to eth0 count as no change below.
    EXPECT_EQ(monitor_.currentIP(), "192.168.1.5");
    source_->current.primaryInterface = "eth0";
    announceAndSettle();
    EXPECT_EQ(checks(), 1u) << "back on the same address";

    // Without a delegate the address is taken and nothing is sent.
    monitor_.delegate = nullptr;
    // The tunnel takes precedence over eth0, so this is a new address.
    source_->current.interfaces.push_back(ipTestInterface(9, "wg0", {"10.9.0.2"}));
    announceAndSettle();
    EXPECT_EQ(monitor_.currentIP(), "10.9.0.2");
    EXPECT_EQ(checks(), 1u);

    // Logged out: the check starts, says so and sends nothing.
    monitor_.delegate = &KPLoginManager::shared();
    KPLoginManager::shared().terminateLogin();
    source_->current.interfaces.back().ipv4Addresses = {"10.9.0.3"};
    announceAndSettle();
    EXPECT_TRUE(logged("[Login] begin check acl, isLoggedIn is:false"));
    EXPECT_EQ(checks(), 1u);
    EXPECT_TRUE(acl_->refusals.empty());
}

TEST_F(AddressChanges, OnlyARefusalThatNamesTheAddressReachesTheHost)
{
    KPLoginManager::shared().resetCookies(std::vector{cookie("QEV_SES", kToken)});
    control().post("/auth", {{"acl", {{"domainAclYn", "Y"}, {"checkResult", false}}}});
    announceAndSettle();
    EXPECT_EQ(checks(), 1u);
    EXPECT_TRUE(acl_->refusals.empty()) << "a refusal without the address is ignored";

    control().post("/auth", {{"acl", {{"domainAclYn", "Y"}, {"checkResult", false}, {"userIp", "10.1.2.3"}}}});
    // Index 1 is eth0. Only a new address sets off the second check.
    source_->current.interfaces[1].ipv4Addresses = {"192.168.1.9"};
    announceAndSettle();
    EXPECT_EQ(checks(), 2u);
    // The host is given the address named in the answer, not the local 192.168.1.9.
    EXPECT_EQ(acl_->refusals, (std::vector<std::optional<std::string>>{"10.1.2.3"}));
    EXPECT_TRUE(logged("[Login] acl check need logout cause ip changed, user ip is 10.1.2.3"));
}

// The facade and the shared monitors.
TEST_F(AddressChanges, TheFacadeRegistersWithTheSharedMonitors)
{
    KPLoginManager& manager = KPLoginManager::shared();
    KPIPMonitor& shared = KPIPMonitor::shared();
    EXPECT_EQ(shared.delegate, &manager) << "setUp registered the manager";
    manager.setIsCheckAclIfIPChanged(false);
    EXPECT_EQ(shared.delegate, nullptr);
    manager.setIsCheckAclIfIPChanged(false);
    EXPECT_EQ(shared.delegate, nullptr);
    manager.setIsCheckAclIfIPChanged(true);
    EXPECT_EQ(shared.delegate, &manager);
    // Cleared by hand so that a setter acting on an unchanged value would be noticed.
    shared.delegate = nullptr;
    manager.setIsCheckAclIfIPChanged(true);
    EXPECT_EQ(shared.delegate, nullptr) << "writing the current value does nothing";

    // setUp registers whatever the flag says, hands over the gate and starts listening.
    manager.setIsCheckAclIfIPChanged(false);
    // The gate refers to this local, and the later setUp without a gate takes it away again before
    // the test ends.
    int gateCalls = 0;
    KPLoginManager::Config gated = config();
    gated.idleCheckEnable = [&gateCalls] {
        ++gateCalls;
        return false;
    };
    manager.setUp(gated);
    EXPECT_EQ(shared.delegate, &manager);
    EXPECT_FALSE(manager.isCheckAclIfIPChanged());
    ASSERT_TRUE(manager.userAwayMonitor().idleCheckEnable);
    EXPECT_FALSE(manager.userAwayMonitor().idleCheckEnable());
    // The one call is the test's own, so setUp stored the gate without asking it.
    EXPECT_EQ(gateCalls, 1);
    EXPECT_TRUE(manager.userAwayMonitor().isTimerRunning());

    manager.setUp(config());
    EXPECT_FALSE(manager.userAwayMonitor().idleCheckEnable) << "a configuration without a gate gives none";
    // The manager is shared and the fixture does not reset this flag, so the test puts it back for
    // those that follow.
    manager.setIsCheckAclIfIPChanged(true);

    // The away monitor's verdict becomes the manager's flag.
    LoginUserAwayMonitor::Sources away = quietAwaySources();
    away.idleTime = [] { return std::optional<std::int64_t>(600); };
    manager.userAwayMonitor().setSources(away);
    manager.resetCookies(std::vector{cookie("QEV_SES", kToken)});
    EXPECT_FALSE(manager.isUserAway());
    // Called directly, because the monitor's clock stands still and its timer would not come due.
    manager.userAwayMonitor().checkIdle();
    EXPECT_TRUE(manager.isUserAway());
    manager.userAwayMonitor().setSources(quietAwaySources());
    // With an idle time of zero again, the same check takes the flag back.
    manager.userAwayMonitor().checkIdle();
    EXPECT_FALSE(manager.isUserAway());
}

} // namespace
} // namespace kptest
