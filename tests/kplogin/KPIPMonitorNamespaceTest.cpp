// The real network source in a private network namespace: the test runs itself again under
// `unshare --user --map-root-user --net`, where it may change the network with `ip` as root, and there
// starts the local drive service on the namespace's own loopback.
#include "KPLogin/Controller/KPIPMonitor.h"
#include "platform/net/NetlinkMonitor.h"
#include "platform/process/ProcessRunner.h"
#include "tests/kplogin/KPLoginFixture.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace kptest {
namespace {

using namespace std::chrono_literals;
// Marks the process that already runs inside the namespace, so that one test body can serve as
// both launcher and scenario.
constexpr const char* kNamespaceChild = "YV_NETNS_CHILD";
constexpr const char* kNamespaceAclPath = "/auth/v1/domain-acl/user/check";

struct NamespaceRecorder : Recorder
{
    std::vector<std::optional<std::string>> refusals;
    void aclCheckDidFail(const std::optional<std::string>& userIp) override { refusals.push_back(userIp); }
};

// A failed command is recorded and ends this helper only; the scenario goes on to its own waits.
void ipCommand(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{"ip"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const platform::ProcessResult result = platform::runProcess(command);
    ASSERT_TRUE(result.succeeded()) << "ip " << arguments.front() << ": " << result.describe();
}

// Inside the namespace: the whole scenario.
void namespaceScenario()
{
    // A new network namespace starts with its loopback down, and the service needs it to listen.
    ipCommand({"link", "set", "lo", "up"});
    yvtest::TempDir data("netns");
    yvtest::LocalDriveService service(yvtest::LocalDriveServiceOptions{
        data.path() / "service", {"*.kaltopemra.example"}, {{kAuthHost, "auth"}, {kAdminHost, "admin"}}});
    platform::HttpTransport::shared().setSettings(service.httpSettings());
    platform::PumpedMainQueue mainQueue;
    platform::MainQueue::setShared(&mainQueue);
    auto recorder = std::make_shared<NamespaceRecorder>();
    KPLoginManager& manager = KPLoginManager::shared();
    // Replaced before setUp, which starts the away monitor's timer.
    manager.userAwayMonitor().setSources(quietAwaySources());
    manager.setUp(config());
    manager.loginDelegate = recorder;
    manager.logDelegate = recorder;
    service.control().post("/auth", {{"token", kToken}, {"remainTime", "3600"}});
    manager.resetCookies(std::vector{cookie("QEV_SES", kToken)});

    // setUp made the shared monitor on the machine's source, which became the default reachability.
    KPIPMonitor& monitor = KPIPMonitor::shared();
    platform::NetlinkMonitor* source = &platform::NetlinkMonitor::shared();
    EXPECT_EQ(platform::Reachability::shared(), source);
    EXPECT_EQ(monitor.delegate, &manager);
    // What the source reports is handled on the main queue, so waiting has to pump that queue.
    // Each wait gives up after 10 seconds.
    auto pump = [&](const std::function<bool()>& done) { return mainQueue.runUntil(done, 10s); };
    ASSERT_TRUE(pump([&] { return source->status() == platform::Reachability::Status::NotReachable; }))
        << "only loopback: not reachable once the first dump is read";

    // A veth pair is a virtual cable: veth0 has a carrier only while its other end is up too, so
    // both ends are brought up.
    ipCommand({"link", "add", "veth0", "type", "veth", "peer", "name", "veth1"});
    ipCommand({"link", "set", "veth0", "up"});
    ipCommand({"link", "set", "veth1", "up"});
    ipCommand({"addr", "add", "10.77.0.2/24", "dev", "veth0"});
    ipCommand({"route", "add", "default", "via", "10.77.0.1", "dev", "veth0"});
    ASSERT_TRUE(pump([&] { return monitor.currentIP() == "10.77.0.2"; }));
    EXPECT_GT(source->reportCount(), 0u);
    EXPECT_TRUE(pump([&] { return source->status() == platform::Reachability::Status::Reachable; }));
    const platform::NetworkSnapshot snapshot = source->snapshot();
    EXPECT_EQ(snapshot.primaryInterface, "veth0");
    ASSERT_TRUE(snapshot.find("veth0"));
    EXPECT_EQ(snapshot.find("veth0")->ipv4Addresses, std::vector<std::string>{"10.77.0.2"});
    ASSERT_TRUE(snapshot.find("lo"));
    EXPECT_TRUE(snapshot.find("lo")->isLoopback);
    // Links, address and route changed one after the other, yet they led to one new address and so
    // to one check.
    ASSERT_TRUE(pump([&] { return service.control().requestsTo(kNamespaceAclPath).size() == 1; }))
        << service.control().requestsTo(kNamespaceAclPath).size() << " checks";

    // A tunnel with an address wins, and its refusal reaches the host once.
    service.control().post("/auth", {{"acl", {{"domainAclYn", "Y"}, {"checkResult", false}, {"userIp", "10.88.0.2"}}}});
    // The refusal above is in place before the tunnel exists, so the check that its address sets
    // off is sure to meet it.
    ipCommand({"tuntap", "add", "dev", "tun0", "mode", "tun"});
    ipCommand({"addr", "add", "10.88.0.2/24", "dev", "tun0"});
    ipCommand({"link", "set", "tun0", "up"});
    // The default route still leads through veth0, so it is the tunnel's name that decides here
    // and not the route.
    ASSERT_TRUE(pump([&] { return monitor.currentIP() == "10.88.0.2"; }));
    ASSERT_TRUE(pump([&] { return !recorder->refusals.empty(); }));
    // The condition never holds, so this pumps for the full half second and gives a second refusal
    // or check time to show up.
    mainQueue.runUntil([] { return false; }, 500ms);
    EXPECT_EQ(recorder->refusals, (std::vector<std::optional<std::string>>{"10.88.0.2"}));
    EXPECT_EQ(service.control().requestsTo(kNamespaceAclPath).size(), 2u) << "one check per new address";

    // Both interfaces keep their addresses. Reachability and the primary interface depend on the
    // default route alone.
    ipCommand({"route", "del", "default"});
    EXPECT_TRUE(pump([&] { return source->status() == platform::Reachability::Status::NotReachable; }));
    EXPECT_EQ(source->snapshot().primaryInterface, std::nullopt);

    // Logs out first, then runs what is still posted, and only then detaches the queue, which is a
    // local like the service and must not be reached after this function.
    manager.terminateLogin();
    mainQueue.runPending();
    platform::MainQueue::setShared(nullptr);
    platform::HttpTransport::shared().setSettings({});
}

std::string thisProgram()
{
    char path[PATH_MAX] = {};
    // readlink does not end the text with a zero, so the string is built from the returned length.
    // A failure gives -1 and thus an empty path.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

TEST(NetlinkNamespace, AddressesAndRoutesReachTheMonitor)
{
    if (std::getenv(kNamespaceChild)) {
        namespaceScenario();
        return;
    }
    // Tries a harmless command in the same kind of namespace first, so that a machine that forbids
    // it, or has no such tools, skips the test and does not fail it.
    const platform::ProcessResult probe =
        platform::runProcess({"unshare", "--user", "--map-root-user", "--net", "ip", "link"});
    if (!probe.succeeded())
        GTEST_SKIP() << "the kernel refuses a private user and network namespace here (unshare: " << probe.describe()
                     << ")";
    platform::ProcessOptions options;
    // Leaves room for the several waits of up to 10 seconds inside the scenario.
    options.timeout = 120s;
    // The filter must be kept equal to the name of this test: one that matches nothing would run
    // no test and still exit with success.
    const platform::ProcessResult run = platform::runProcess(
        {"unshare", "--user", "--map-root-user", "--net", "env", std::string(kNamespaceChild) + "=1", thisProgram(),
         "--gtest_filter=NetlinkNamespace.AddressesAndRoutesReachTheMonitor"},
        options);
    EXPECT_TRUE(run.succeeded()) << run.describe() << "\n" << run.output;
}

} // namespace
} // namespace kptest
