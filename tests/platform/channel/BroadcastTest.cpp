/*
 * Posts named broadcasts to observers in other processes and in this one, and checks who receives
 * them. Each observer owns a socket file in a folder for the name, and a post goes to the sockets
 * found there. The tests cover a socket left by a killed observer and one whose owner never reads.
 */
#include "ChannelPeerProcess.h"
#include "ChannelTestSupport.h"
#include "platform/channel/BroadcastObserver.h"
#include "platform/channel/BroadcastPoster.h"
#include "platform/files/UniqueFd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

using namespace platform;
using namespace std::chrono_literals;

TEST(BroadcastTest, DeliversToLiveObserversAndRemovesStaleOnes)
{
    yvtest::ChannelTestEnvironment environment;
    std::vector<std::unique_ptr<yvtest::ChannelPeerProcess>> observers;
    std::vector<std::string> sockets;
    for (int i = 0; i < 3; ++i) {
        observers.push_back(std::make_unique<yvtest::ChannelPeerProcess>(std::vector<std::string>{"observe", "Restart_Note"}));
        const auto ready = observers.back()->readLine();
        ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0) << ready.value_or("(nothing)");
        // Skips the six characters of "ready " and keeps the socket path.
        sockets.push_back(ready->substr(6));
    }
    // SIGKILL leaves the observer no chance to remove its socket, and wait makes sure it is gone
    // before the file is checked.
    observers[1]->kill();
    observers[1]->wait();
    ASSERT_TRUE(std::filesystem::is_socket(sockets[1]));

    // The count is of sockets found, so the dead observer's is still included; its file disappears
    // as a result of this post.
    EXPECT_EQ(BroadcastPoster::post("Restart_Note", std::string("/a/b")), 3u);
    EXPECT_EQ(observers[0]->readLine(), "got Restart_Note /a/b");
    EXPECT_EQ(observers[2]->readLine(), "got Restart_Note /a/b");
    EXPECT_TRUE(yvtest::waitFor([&] { return !std::filesystem::exists(sockets[1]); }));
    EXPECT_TRUE(std::filesystem::is_socket(sockets[0]));

    // No object arrives as none; a post now finds the two live observers only.
    EXPECT_EQ(BroadcastPoster::post("Restart_Note", std::nullopt), 2u);
    EXPECT_EQ(observers[0]->readLine(), "got Restart_Note (none)");
    EXPECT_EQ(observers[2]->readLine(), "got Restart_Note (none)");
    EXPECT_EQ(BroadcastPoster::post("Nobody_Listens", std::string("x")), 0u);
}

TEST(BroadcastTest, AnObserverThatNeverReadsDoesNotHoldThePoster)
{
    yvtest::ChannelTestEnvironment environment;
    std::atomic<int> delivered{0};
    auto observer = BroadcastObserver::observe("Busy_Note", [&](const std::string&, const std::optional<std::string>&) {
        ++delivered;
    });
    ASSERT_TRUE(observer) << observer.error().message;

    // A socket in the name's folder that listens but never accepts or reads.
    const std::string folder = std::filesystem::path(observer.value()->socketPath()).parent_path().string();
    // The socket type has to match the one observers use, or a connection would fail at once
    // instead of getting stuck.
    UniqueFd stuck(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string stuckPath = folder + "/stuck";
    std::memcpy(address.sun_path, stuckPath.c_str(), stuckPath.size() + 1);
    ASSERT_EQ(::bind(stuck.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(stuck.get(), 1), 0);

    // Fifty posts of 200 KiB come to about 10 MB, too much to sit unread in an ordinary socket
    // buffer.
    const std::string object(200 * 1024, 'o');
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(BroadcastPoster::post("Busy_Note", object), 2u);
    // The posts return quickly although one receiver is stuck, so delivery cannot be happening
    // inside post.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(BroadcastPoster::waitUntilDelivered(10s));
    EXPECT_TRUE(yvtest::waitFor([&] { return delivered.load() == 50; }));
    // The live observer got all 50, so the loss logged here belongs to the stuck socket.
    EXPECT_TRUE(environment.logged("broadcast lost"));
}
