/*
 * Checks that listeners, observers and senders judge the process at the other end by its
 * credentials. The first test runs peers that switch to another user and opens all file
 * permissions, so a refusal can come only from the credential check. The second keeps both ends in
 * this process and replaces the check on each side in turn.
 */
#include "ChannelPeerProcess.h"
#include "ChannelTestSupport.h"
#include "platform/channel/BroadcastObserver.h"
#include "platform/channel/PortListener.h"
#include "platform/channel/PortSender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// A folder everybody may write to, so that only the peer check stands between root and "nobody".
class OpenFolder
{
public:
    OpenFolder()
    {
        // mkdtemp fills in the X characters in place and creates the folder for its owner alone,
        // so the mode is widened afterwards.
        char pattern[] = "/tmp/yvchan-open-XXXXXX";
        if (::mkdtemp(pattern))
            path_ = pattern;
        ::chmod(path_.c_str(), 0777);
    }
    ~OpenFolder() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    // Stays empty if the folder could not be made, which the test checks before using it.
    std::string path_;
};

} // namespace

TEST(ChannelPeersTest, APeerOfAnotherUserIsRefusedOnPortsAndBroadcasts)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as the user nobody";
    yvtest::ChannelTestEnvironment environment;
    OpenFolder open;
    ASSERT_FALSE(open.path().empty());

    std::atomic<int> handled{0};
    ListenerOptions options;
    options.socketPath = open.path() + "/guard.sock";
    // Lets the other user connect to the socket file, so that the listener itself has to refuse.
    options.mode = 0666;
    auto listener = PortListener::listen("guard", [&](const std::optional<std::string>&, std::int32_t) {
        ++handled;
        return std::string("served");
    }, options);
    ASSERT_TRUE(listener) << listener.error().message;

    yvtest::ChannelPeerProcess sender({"nobody-send", options.socketPath});
    const auto status = sender.readLine();
    // The peer exits with 3 if it could not change user, so 0 shows that the message was really
    // tried as nobody.
    EXPECT_EQ(sender.wait(), 0);
    EXPECT_EQ(status, "status broken");
    EXPECT_TRUE(yvtest::waitFor([&] { return environment.logged("refused peer uid 65534 pid"); }));
    // The refusal comes before the handler: the sender sees a broken channel and no request is
    // served.
    EXPECT_EQ(handled.load(), 0);

    std::atomic<int> delivered{0};
    BroadcastOptions broadcastOptions;
    broadcastOptions.folder = open.path();
    broadcastOptions.folderMode = 0777;
    broadcastOptions.socketMode = 0666;
    auto observer = BroadcastObserver::observe("guard.note", [&](const std::string&, const std::optional<std::string>&) {
        ++delivered;
    }, broadcastOptions);
    ASSERT_TRUE(observer) << observer.error().message;
    yvtest::ChannelPeerProcess poster({"nobody-post", open.path(), "guard.note"});
    // The post finds the one socket and counts it, although the observer then refuses the
    // connection and delivers nothing.
    EXPECT_EQ(poster.readLine(), "posted 1");
    EXPECT_EQ(poster.wait(), 0);
    EXPECT_TRUE(yvtest::waitFor([&] { return environment.logged("channel guard.note: refused peer uid 65534"); }));
    EXPECT_EQ(delivered.load(), 0);
}

// The guard daemon's kind of check: the peer's uid plus the program it runs.
TEST(ChannelPeersTest, ACustomCheckSeesThePeersCredentials)
{
    yvtest::ChannelTestEnvironment environment;
    // Atomic, so that the check may run on another thread than the one reading it here.
    std::atomic<pid_t> seenPid{0};
    ListenerOptions options;
    options.peerCheck = [&](const PeerCredentials& peer) {
        seenPid = peer.pid;
        // Sender and listener share this process, so the peer's id must be our own.
        return peer.uid == ::geteuid() && peer.pid == ::getpid();
    };
    auto listener = PortListener::listen("checked", [](const std::optional<std::string>&, std::int32_t) {
        return std::string("ok");
    }, options);
    ASSERT_TRUE(listener);
    auto sender = PortSender::lookup("checked");
    ASSERT_TRUE(sender);
    EXPECT_EQ(sender.value()->send("", 1, 5s).text, "ok");
    EXPECT_EQ(seenPid.load(), ::getpid());

    // And the sender's side: a listener that fails the sender's check is not used.
    SenderOptions refusing;
    // The listener would accept this connection; the refusal comes from the sender's own check,
    // already during lookup.
    refusing.peerCheck = [](const PeerCredentials&) { return false; };
    EXPECT_EQ(PortSender::lookup("checked", refusing).status(), ChannelStatus::Refused);
    EXPECT_TRUE(environment.logged("refused listener uid"));
}
