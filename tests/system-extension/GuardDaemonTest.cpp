#include "GuardTestSupport.h"

#include <sys/xattr.h>

using namespace yvtest;
using namespace std::chrono_literals;

namespace {

struct OpenCase
{
    const char* file;
    const char* allowed;
    const char* other;
};

} // namespace

// Who opens which file, before and after a logout: placeholders for the application only, everything
// else for everyone.
TEST_F(GuardFixture, PlaceholdersOpenForTheApplicationOnly)
{
    const auto placeholder = makeFile("placeholder", "1", true);
    const auto ordinary = makeFile("ordinary", "", false);
    const auto emptyMark = makeFile("empty-mark", "", true);
    ASSERT_EQ(sendSyncInfo(allowedApp_, loginMessage(syncRoot_.string())), "sent");
    ASSERT_TRUE(waitFor([&] { return logHas("did set rootPath: (" + syncRoot_.string() + ")"); })) << logText();

    const std::vector<std::pair<std::string, std::filesystem::path>> files = {
        {"placeholder", placeholder}, {"ordinary", ordinary}, {"empty-mark", emptyMark}};
    const std::vector<OpenCase> expected = {
        {"placeholder", "ok", "EPERM"}, {"ordinary", "ok", "ok"}, {"empty-mark", "ok", "ok"}};
    for (const char* phase : {"logged in", "after logout"}) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(std::string(phase) + ": " + files[i].first);
            EXPECT_EQ(probe(allowedProbe_, {"open", files[i].second.string()}, kAppUid), expected[i].allowed);
            EXPECT_EQ(probe(otherProbe_, {"open", files[i].second.string()}, kAppUid), expected[i].other);
            // Root is no exception: only the program decides.
            EXPECT_EQ(probe(otherProbe_, {"open", files[i].second.string()}), expected[i].other);
        }
        ASSERT_EQ(sendSyncInfo(allowedApp_, R"({"loginStatus":0})"), "sent");
        ASSERT_TRUE(waitFor([&] { return logHas("did set rootPath: ()"); })) << logText();
    }
    // The log never took the peer's folder.
    EXPECT_FALSE(std::filesystem::exists("/tmp/system extension.log"));
}

// Where the kernel has pre-content events, a file that becomes a placeholder while another program
// holds it open can no longer be read through that descriptor.
TEST_F(GuardFixture, ReadsThroughAnEarlierDescriptorAreRuledOnPreContentKernels)
{
    if (!logHas("pre-content read events"))
        GTEST_SKIP() << "this kernel has no pre-content events (before 6.14)";
    const auto file = makeFile("later-placeholder", "", false);
    ASSERT_EQ(sendSyncInfo(allowedApp_, loginMessage(syncRoot_.string())), "sent");
    ASSERT_TRUE(waitFor([&] { return logHas("did set rootPath: (" + syncRoot_.string() + ")"); }));
    ChildProcess allowed({allowedProbe_.string(), "read-held", file.string()}, kAppUid);
    ChildProcess other({otherProbe_.string(), "read-held", file.string()}, kAppUid);
    ASSERT_EQ(allowed.readLine(), "opened");
    ASSERT_EQ(other.readLine(), "opened");
    ASSERT_EQ(::setxattr(file.c_str(), kPlaceholderAttribute, "1", 1, 0), 0);
    allowed.writeLine("read");
    other.writeLine("read");
    EXPECT_EQ(allowed.readLine(), "ok");
    EXPECT_EQ(other.readLine(), "EPERM");
}

// Peers that are not the application: another program, the application's program run by root, and the
// application's program of a user who does not own the folder it names. None changes the guarded paths.
// Started outside systemd, the guard makes its socket's folder itself: the application of an ordinary user
// reaches the socket in it.
TEST_F(GuardFixture, ASocketFolderTheGuardMakesIsOpenToTheApplication)
{
    ASSERT_EQ(stopDaemon(), 0);
    // On the system's own file system: the test's temporary folder lies on a mount that shows no modes.
    const std::filesystem::path outside = "/var/tmp/yvguardrun-" + std::to_string(::getpid());
    std::filesystem::remove_all(outside);
    std::filesystem::create_directories(outside);
    const std::unique_ptr<const std::filesystem::path, void (*)(const std::filesystem::path*)> removed(
        &outside, [](const std::filesystem::path* folder) { std::filesystem::remove_all(*folder); });
    std::filesystem::permissions(outside, std::filesystem::perms(0755));
    const std::string socket = (outside / "run" / "guard.sock").string();
    startDaemon({"--socket", socket});
    if (HasFatalFailure())
        return;
    // The log still holds the first guard's start: the new one is ready once its socket stands.
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(socket); })) << logText();
    EXPECT_EQ(std::filesystem::status(outside / "run").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0755));
    EXPECT_EQ(probe(allowedApp_, {socket, "100", loginMessage(syncRoot_.string())}, kAppUid), "sent");
}

TEST_F(GuardFixture, PeersThatAreNotTheApplicationChangeNothing)
{
    const auto placeholder = makeFile("placeholder", "1", true);
    ASSERT_EQ(sendSyncInfo(allowedApp_, loginMessage(syncRoot_.string())), "sent");
    ASSERT_TRUE(waitFor([&] { return logCount("did set rootPath") == 1; }));

    // Each is refused; a connector still running when its retry is due is refused once more.
    const std::string otherRefused = refusedPeer(kAppUid);
    const std::string rootRefused = refusedPeer(0);
    const auto otherBefore = logCount(otherRefused);
    const auto rootBefore = logCount(rootRefused);
    sendSyncInfo(otherApp_, R"({"loginStatus":0})", kAppUid);
    sendSyncInfo(allowedApp_, R"({"loginStatus":0})", 0);
    ASSERT_TRUE(waitFor([&] { return logCount(otherRefused) > otherBefore && logCount(rootRefused) > rootBefore; }))
        << logText();

    ASSERT_EQ(sendSyncInfo(allowedApp_, loginMessage(syncRoot_.string()), kOtherUid), "sent");
    ASSERT_TRUE(waitFor([&] { return logHas("path not owned by the peer (uid 65533)"); })) << logText();
    EXPECT_EQ(logCount("did set rootPath"), 1u);
    EXPECT_EQ(probe(otherProbe_, {"open", placeholder.string()}), "EPERM");
    EXPECT_EQ(logCount("did set rootPath: (" + syncRoot_.string() + ")"), 1u);
}

// A guard started for one user hears that user's application alone, root's too when root is that user.
TEST_F(GuardFixture, AGuardStartedForOneUserHearsThatUserAlone)
{
    for (const auto& users : {std::tuple{kAppUid, kAppUid, uid_t(0)}, {uid_t(0), uid_t(0), kAppUid}}) {
        const uid_t user = std::get<0>(users);
        const uid_t heard = std::get<1>(users);
        const uid_t refused = std::get<2>(users);
        SCOPED_TRACE(user);
        stopDaemon();
        startDaemon({"--user", std::to_string(user)});
        ASSERT_EQ(::chown(syncRoot_.c_str(), heard, heard), 0);
        const auto setBefore = logCount("did set rootPath: (" + syncRoot_.string() + ")");
        // The other user is refused (once more if its connector's retry comes while it runs); the user heard
        // never is.
        const auto refusedBefore = logCount(refusedPeer(refused));
        const auto heardRefusedBefore = logCount(refusedPeer(heard));
        sendSyncInfo(allowedApp_, R"({"loginStatus":0})", refused);
        ASSERT_TRUE(waitFor([&] { return logCount(refusedPeer(refused)) > refusedBefore; })) << logText();
        ASSERT_EQ(sendSyncInfo(allowedApp_, loginMessage(syncRoot_.string()), heard), "sent");
        EXPECT_TRUE(waitFor([&] {
            return logCount("did set rootPath: (" + syncRoot_.string() + ")") == setBefore + 1;
        })) << logText();
        EXPECT_EQ(logCount(refusedPeer(heard)), heardRefusedBefore);
    }
}

// SIGTERM while opens wait for an answer: every open completes, the daemon exits 0 and leaves no mark.
TEST_F(GuardFixture, SigtermLetsWaitingOpensCompleteAndLeavesNoMark)
{
    const auto placeholder = makeFile("placeholder", "1", true);
    ASSERT_EQ(sendSyncInfo(allowedApp_, loginMessage(syncRoot_.string())), "sent");
    ASSERT_TRUE(waitFor([&] { return logHas("did set rootPath: (" + syncRoot_.string() + ")"); }));

    daemon_->signal(SIGSTOP);
    std::vector<std::unique_ptr<ChildProcess>> opens;
    for (int i = 0; i < 50; ++i)
        opens.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{otherProbe_.string(), "open", (syncRoot_ / "placeholder").string()}));
    std::this_thread::sleep_for(200ms);
    daemon_->signal(SIGTERM);
    daemon_->signal(SIGCONT);
    EXPECT_EQ(daemon_->wait(10s), 0);
    daemon_.reset();
    for (auto& open : opens) {
        const std::string line = open->readLine();
        EXPECT_TRUE(line == "ok" || line == "EPERM") << line;
        EXPECT_EQ(open->wait(5s), 0);
    }
    EXPECT_EQ(probe(otherProbe_, {"open", placeholder.string()}), "ok");
}

// 1000 opens from 8 processes at once are all answered within 5 s.
TEST_F(GuardFixture, ManyParallelOpensAreAllAnswered)
{
    const auto ordinary = makeFile("ordinary", "", false);
    ASSERT_EQ(sendSyncInfo(allowedApp_, loginMessage(syncRoot_.string())), "sent");
    ASSERT_TRUE(waitFor([&] { return logHas("did set rootPath: (" + syncRoot_.string() + ")"); }));
    std::vector<std::unique_ptr<ChildProcess>> workers;
    for (int i = 0; i < 8; ++i)
        workers.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{otherProbe_.string(), "opens", ordinary.string(), "125"}));
    for (auto& worker : workers) {
        EXPECT_EQ(worker->readLine(), "ok 125");
        EXPECT_EQ(worker->wait(5s), 0);
    }
}

// Started by another user, the daemon ends at once with one line saying why.
TEST(GuardStartTest, WithoutRootTheDaemonExitsWithOneLine)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start the daemon as another user";
    TempDir folder("yvguard");
    ChildProcess daemon(
        {YV_GUARD_DAEMON, "--socket", (folder / "guard.sock").string(), "--log-dir", (folder / "log").string()},
        kAppUid, true);
    EXPECT_EQ(daemon.readLine(), "yorvi-sync-guard: must run as root (fanotify permission events need it)");
    EXPECT_EQ(daemon.readLine(), "");
    EXPECT_EQ(daemon.wait(5s), 1);
}

// The guard started before the application: the application learns that it runs 1 s after it connects,
// once; a later connection is not told again. Its question about the group is answered either way.
TEST_F(GuardFixture, TheApplicationIsToldOnceThatTheGuardRuns)
{
    ChildProcess first({allowedApp_.string(), "--uid", std::to_string(kAppUid), "launched", socketPath(), "3000"});
    EXPECT_EQ(first.readLine(), "fda 1");
    EXPECT_EQ(first.readLine(), "launched");
    EXPECT_EQ(first.wait(5s), 0);
    ChildProcess second({allowedApp_.string(), "--uid", std::to_string(kAppUid), "launched", socketPath(), "1500"});
    EXPECT_EQ(second.readLine(), "fda 1");
    EXPECT_EQ(second.readLine(), "no launch");
    EXPECT_EQ(second.wait(5s), 0);
    // A program that is not the application gets no answer at all.
    EXPECT_EQ(probe(otherApp_, {"launched", socketPath(), "10"}, kAppUid), "fda 0");
}
