#include "ChannelPeerProcess.h"
#include "ChannelTestSupport.h"
#include "platform/channel/ChannelFolder.h"
#include "platform/channel/ChannelFrame.h"
#include "platform/channel/ChannelSocket.h"
#include "platform/channel/PortListener.h"
#include "platform/channel/PortPresence.h"
#include "platform/channel/PortSender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace std::chrono_literals;

namespace {

std::string patterned(std::size_t size)
{
    std::string text(size, 'a');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + (i * 7 + i / 65536) % 26);
    return text;
}

struct ExchangeCase
{
    const char* label;
    std::string text;
    std::int32_t id;
    bool oneWay;
    std::chrono::milliseconds timeout;
    ChannelStatus status;
    std::optional<std::string> reply;
};

} // namespace

// Requests, one-way messages and the failures, against a listener in another process.
TEST(PortChannelTest, ExchangesWithAListenerInAnotherProcess)
{
    yvtest::ChannelTestEnvironment environment;
    yvtest::ChannelPeerProcess peer({"listen", "test.port"});
    ASSERT_EQ(peer.readLine(), "ready");
    auto sender = PortSender::lookup("test.port");
    ASSERT_TRUE(sender) << sender.error().message;
    PortSender& port = *sender.value();

    const std::string oneMiB = patterned(1 << 20);
    const std::string twentyMiB = patterned(20 << 20);
    const std::vector<ExchangeCase> cases = {
        {"empty text", "", 1, false, 5s, ChannelStatus::Ok, "1|"},
        {"1 MiB", oneMiB, 1, false, 5s, ChannelStatus::Ok, "1|" + oneMiB},
        {"20 MiB", twentyMiB, 1, false, 20s, ChannelStatus::Ok, "1|" + twentyMiB},
        {"not UTF-8", std::string("ab\xff\xfe", 4), 1, false, 5s, ChannelStatus::Ok, "1|(no text)"},
        {"overlong UTF-8", std::string("\xc0\xaf", 2), 1, false, 5s, ChannelStatus::Ok, "1|(no text)"},
        {"UTF-8", "Grüße 🍀", 1, false, 5s, ChannelStatus::Ok, "1|Grüße 🍀"},
        {"negative id", "x", -20, false, 5s, ChannelStatus::Ok, "-20|x"},
        {"one-way", "quiet", 7, true, 5s, ChannelStatus::Ok, std::nullopt},
        {"the one-way message arrived", "", 5, false, 5s, ChannelStatus::Ok, "7|quiet"},
        {"handler slower than the time-out", "slow", 2, false, 100ms, ChannelStatus::TimedOut, std::nullopt},
        {"the next message still goes", "after", 1, false, 5s, ChannelStatus::Ok, "1|after"},
    };
    for (const ExchangeCase& row : cases) {
        SCOPED_TRACE(row.label);
        if (row.oneWay) {
            EXPECT_EQ(port.sendOneWay(row.text, row.id), row.status);
            continue;
        }
        const PortSender::Reply reply = port.send(row.text, row.id, row.timeout);
        EXPECT_EQ(reply.status, row.status);
        EXPECT_TRUE(reply.text == row.reply) << (reply.text ? reply.text->substr(0, 40) : "(none)");
    }
    EXPECT_TRUE(port.isValid());

    // The peer dies while it handles the request: the send ends broken, long before its time-out.
    const auto start = std::chrono::steady_clock::now();
    const PortSender::Reply killed = port.send(twentyMiB, 3, 30s);
    EXPECT_EQ(killed.status, ChannelStatus::Broken);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(peer.wait(), 9);
    EXPECT_FALSE(port.isValid());
    EXPECT_EQ(port.send("again", 1, 1s).status, ChannelStatus::Broken);
    EXPECT_EQ(PortSender::lookup("test.port").status(), ChannelStatus::NoPeer);
}

// Raw frames that end early, are malformed or announce more than 64 MiB cost the listener that
// connection only: the next peer is served.
TEST(PortChannelTest, ListenerSurvivesBrokenAndOversizedFrames)
{
    yvtest::ChannelTestEnvironment environment;
    std::atomic<int> handled{0};
    auto listener = PortListener::listen("survivor", [&](const std::optional<std::string>& text, std::int32_t) {
        ++handled;
        return text.value_or("?");
    });
    ASSERT_TRUE(listener) << listener.error().message;
    auto rawPacket = [](std::uint8_t version, std::uint32_t total, std::size_t piece) {
        std::string packet(16 + piece, 'p');
        packet[0] = static_cast<char>(version);
        packet[1] = 1;
        packet[2] = packet[3] = 0;
        const std::int32_t id = 1;
        const std::uint32_t sequence = 1;
        std::memcpy(packet.data() + 4, &id, 4);
        std::memcpy(packet.data() + 8, &sequence, 4);
        std::memcpy(packet.data() + 12, &total, 4);
        return packet;
    };
    struct RawCase
    {
        const char* label;
        std::string packet;
        const char* logged;
    };
    const std::vector<RawCase> cases = {
        {"sender gone mid-message", rawPacket(1, 1 << 20, 65536), nullptr},
        {"unknown version", rawPacket(9, 4, 4), "malformed frame"},
        {"short piece before the end", rawPacket(1, 1 << 20, 100), nullptr},
        {"more than 64 MiB", rawPacket(1, (64u << 20) + 1, 65536), "larger than 64 MiB"},
    };
    for (const RawCase& row : cases) {
        SCOPED_TRACE(row.label);
        int error = 0;
        UniqueFd raw = channel_socket::connectTo(listener.value()->socketPath(), true, error);
        ASSERT_TRUE(raw);
        ASSERT_EQ(::send(raw.get(), row.packet.data(), row.packet.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(row.packet.size()));
        if (row.logged) {
            EXPECT_TRUE(yvtest::waitFor([&] { return environment.logged(row.logged); }));
        }
        raw.reset();
        auto next = PortSender::lookup("survivor");
        ASSERT_TRUE(next);
        EXPECT_EQ(next.value()->send("still here", 1, 5s).text, "still here");
    }
    EXPECT_EQ(handled.load(), static_cast<int>(cases.size()));
}

TEST(PortChannelTest, StaleSocketIsTakenOverWhileALiveOneIsHeld)
{
    yvtest::ChannelTestEnvironment environment;
    yvtest::ChannelPeerProcess live({"listen", "held.port"});
    ASSERT_EQ(live.readLine(), "ready");
    auto second = PortListener::listen("held.port", {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().status, ChannelStatus::Held);

    // Killed, the listener leaves its socket file behind: nobody answers there, so it is taken over.
    live.kill();
    live.wait();
    const auto socketFile = environment.channelFolder() / "held.port";
    ASSERT_TRUE(std::filesystem::is_socket(socketFile));
    auto taken = PortListener::listen("held.port", [](const std::optional<std::string>&, std::int32_t) {
        return std::string("new owner");
    });
    ASSERT_TRUE(taken) << taken.error().message;
    auto sender = PortSender::lookup("held.port");
    ASSERT_TRUE(sender);
    EXPECT_EQ(sender.value()->send("", 1, 5s).text, "new owner");

    // Invalidated, the listener removes its file and the name is free again.
    taken.value()->invalidate();
    EXPECT_FALSE(taken.value()->isValid());
    EXPECT_FALSE(std::filesystem::exists(socketFile));
    EXPECT_EQ(PortSender::lookup("held.port").status(), ChannelStatus::NoPeer);
}

// After a look-up found nobody, a sender learns of a listener only when its socket is put in place (a live
// listener, or one that takes over a stale file) or when told: no connect is worth trying before.
TEST(PortChannelTest, PresenceTellsWhenAListenerMayHaveCome)
{
    yvtest::ChannelTestEnvironment environment;
    const auto answer = [](const std::optional<std::string>&, std::int32_t) { return std::string("here"); };
    PortPresence presence("watched.port");
    // The watch is read at most every 20 ms: what it tells comes within that.
    const auto comes = [&presence] {
        for (int turn = 0; turn < 100; ++turn) {
            if (presence.mayListen())
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    };
    EXPECT_TRUE(presence.mayListen()) << "nothing looked up yet";
    presence.lookedUp(false);
    EXPECT_FALSE(presence.mayListen());
    // A listener of another name changes nothing.
    auto other = PortListener::listen("other.port", answer);
    ASSERT_TRUE(other);
    EXPECT_FALSE(presence.mayListen());

    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(presence.mayListen());
    auto listener = PortListener::listen("watched.port", answer);
    ASSERT_TRUE(listener);
    EXPECT_TRUE(comes());
    presence.lookedUp(true);
    EXPECT_TRUE(presence.mayListen());

    // Gone again (its file removed): nobody at the next look; a listener that comes back is seen.
    listener.value()->invalidate();
    presence.lookedUp(PortSender::lookup("watched.port").status() != ChannelStatus::NoPeer);
    EXPECT_FALSE(presence.mayListen());
    listener = PortListener::listen("watched.port", answer);
    ASSERT_TRUE(listener);
    EXPECT_TRUE(comes());

    // Told another way that the listener is there.
    presence.lookedUp(false);
    EXPECT_FALSE(presence.mayListen());
    presence.reset();
    EXPECT_TRUE(presence.mayListen());
}

// Folders that another user could reach or swap are refused and nothing is bound in them.
TEST(PortChannelTest, RefusesAChannelFolderThatIsNotPrivate)
{
    yvtest::ChannelTestEnvironment environment;
    const auto folder = environment.channelFolder();
    const auto elsewhere = environment.runtime() / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);

    struct FolderCase
    {
        const char* label;
        std::function<bool()> make; // false: the case cannot be made here
    };
    const std::vector<FolderCase> cases = {
        {"open to the group", [&] { return ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), 0750) == 0; }},
        {"open to others", [&] { return ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), 0703) == 0; }},
        {"a link to a private folder", [&] { return ::symlink(elsewhere.c_str(), folder.c_str()) == 0; }},
        {"a file", [&] { return ::close(::creat(folder.c_str(), 0600)) == 0; }},
    };
    for (const FolderCase& row : cases) {
        SCOPED_TRACE(row.label);
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(row.make());
        auto listener = PortListener::listen("private.port", {});
        ASSERT_FALSE(listener);
        EXPECT_EQ(listener.error().status, ChannelStatus::BadFolder);
        EXPECT_NE(listener.error().message.find(folder.string()), std::string::npos) << listener.error().message;
        EXPECT_EQ(PortSender::lookup("private.port").status(), ChannelStatus::BadFolder);
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    }
    std::filesystem::remove_all(folder);
    auto fresh = PortListener::listen("private.port", {});
    ASSERT_TRUE(fresh) << fresh.error().message;
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// Without a runtime folder the channel lives in a shared folder, where another user can make its name first:
// such a name is passed over (logged) and the next one is made private; every later look-up finds that one,
// even once the first name is free again.
TEST(PortChannelTest, FallbackFolderPassesOverANameItCannotTrust)
{
    yvtest::ChannelTestEnvironment environment;
    const auto shared = environment.runtime() / "shared";
    std::filesystem::create_directory(shared);
    const auto name = [&](unsigned index) { return ChannelFolder::fallbackName(shared.string(), index); };
    const auto elsewhere = environment.runtime() / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);

    struct SquatCase
    {
        const char* label;
        std::function<bool(const std::string&)> make;
    };
    const std::vector<SquatCase> cases = {
        {"open to others",
         [](const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), 0777) == 0; }},
        {"a link to a private folder",
         [&](const std::string& path) { return ::symlink(elsewhere.c_str(), path.c_str()) == 0; }},
        {"a file", [](const std::string& path) { return ::close(::creat(path.c_str(), 0600)) == 0; }},
    };
    for (const SquatCase& row : cases) {
        SCOPED_TRACE(row.label);
        std::filesystem::remove_all(name(0));
        std::filesystem::remove_all(name(1));
        ASSERT_TRUE(row.make(name(0)));
        const auto folder = ChannelFolder::fallbackFolder(shared.string());
        ASSERT_TRUE(folder) << folder.error().message;
        EXPECT_EQ(folder.value(), name(1));
        struct stat info
        {
        };
        ASSERT_EQ(::lstat(name(1).c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        EXPECT_TRUE(environment.logged(name(0))) << "the passed-over name is logged";
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));

        // The squatter goes away: the programs still meet in the folder already made.
        std::filesystem::remove_all(name(0));
        const auto again = ChannelFolder::fallbackFolder(shared.string());
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ(again.value(), name(1));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(name(0))));
    }

    // Every name taken: a clear error, nothing made.
    std::filesystem::remove_all(name(1));
    for (unsigned index = 0; index < ChannelFolder::kFallbackNames; ++index)
        ASSERT_EQ(::symlink(elsewhere.c_str(), name(index).c_str()), 0);
    const auto none = ChannelFolder::fallbackFolder(shared.string());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().status, ChannelStatus::BadFolder);
    EXPECT_NE(none.error().message.find("no private channel folder"), std::string::npos) << none.error().message;
    EXPECT_NE(none.error().message.find(name(ChannelFolder::kFallbackNames - 1)), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

// A folder another user made under the channel's names: the runtime folder's is refused with its owner named,
// the shared folder's is passed over for the next name. Only root can make a folder of another user.
TEST(PortChannelTest, ChannelFoldersOfAnotherUserAreRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder of the user nobody";
    yvtest::ChannelTestEnvironment environment;
    const auto folder = environment.channelFolder();
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    auto listener = PortListener::listen("private.port", {});
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error().status, ChannelStatus::BadFolder);
    EXPECT_NE(listener.error().message.find("belongs to uid 65534"), std::string::npos) << listener.error().message;

    const auto shared = environment.runtime() / "shared";
    std::filesystem::create_directory(shared);
    const std::string squatted = ChannelFolder::fallbackName(shared.string(), 0);
    ASSERT_EQ(::mkdir(squatted.c_str(), 0700), 0);
    ASSERT_EQ(::chown(squatted.c_str(), 65534, 65534), 0);
    const auto fallback = ChannelFolder::fallbackFolder(shared.string());
    ASSERT_TRUE(fallback) << fallback.error().message;
    EXPECT_EQ(fallback.value(), ChannelFolder::fallbackName(shared.string(), 1));
    EXPECT_TRUE(environment.logged(squatted + ": belongs to uid 65534"));
}

// Names that are too long for a socket address, or that are no plain file name, become a hash.
TEST(PortChannelTest, HashesNamesThatDoNotFit)
{
    yvtest::ChannelTestEnvironment environment;
    const std::string folder = environment.channelFolder().string();
    const std::string longName(200, 'n');
    struct NameCase
    {
        std::string name;
        bool hashed;
    };
    for (const NameCase& row : std::vector<NameCase>{{"group.com.pemramobile.pemradrive.Tesmar.host", false},
                                                     {longName, true},
                                                     {"../escape", true},
                                                     {".hidden", true},
                                                     {"", true}}) {
        SCOPED_TRACE(row.name);
        const std::string socketName = ChannelFolder::socketName(folder, row.name);
        EXPECT_EQ(socketName != row.name, row.hashed);
        if (row.hashed) {
            EXPECT_EQ(socketName.size(), 16u);
            EXPECT_EQ(socketName.find_first_not_of("0123456789abcdef"), std::string::npos);
        }
        auto listener = PortListener::listen(row.name, [](const std::optional<std::string>& text, std::int32_t) {
            return "echo " + text.value_or("");
        });
        ASSERT_TRUE(listener) << listener.error().message;
        EXPECT_EQ(listener.value()->socketPath(), folder + "/" + socketName);
        auto sender = PortSender::lookup(row.name);
        ASSERT_TRUE(sender);
        EXPECT_EQ(sender.value()->send("hi", 1, 5s).text, "echo hi");
    }
    EXPECT_EQ(ChannelFolder::fnv1a64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(ChannelFolder::fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
}

// The listener names each message's connection and peer, tells of connections opening and ending, and
// can send a connection messages unasked, which its sender hands to its callback between requests and
// during one.
TEST(PortChannelTest, ListenerPostsToOneConnectionAndKnowsItsPeer)
{
    yvtest::ChannelTestEnvironment environment;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint64_t> accepted;
    std::vector<std::uint64_t> ended;
    std::vector<PeerMessageSource> sources;
    std::vector<std::string> pidfdOwners;
    ListenerOptions options;
    // The check gets the peer's pidfd where the kernel has it: it names this process.
    options.peerCheck = [&](const PeerCredentials& peer) {
        std::string owner = "none";
        if (peer.pidfd >= 0) {
            std::ifstream info("/proc/self/fdinfo/" + std::to_string(peer.pidfd));
            for (std::string line; std::getline(info, line);)
                if (line.rfind("Pid:", 0) == 0)
                    owner = std::to_string(std::stoi(line.substr(4)));
        }
        std::lock_guard lock(mutex);
        pidfdOwners.push_back(owner);
        return peer.uid == ::geteuid();
    };
    options.connected = [&](std::uint64_t connection, const PeerCredentials&) {
        std::lock_guard lock(mutex);
        accepted.push_back(connection);
        changed.notify_all();
    };
    options.disconnected = [&](std::uint64_t connection) {
        std::lock_guard lock(mutex);
        ended.push_back(connection);
        changed.notify_all();
    };
    auto listener = PortListener::listenWithSource(
        "post.port",
        PortListener::SourceHandler(
            [&](const PeerMessageSource& source, const std::optional<std::string>& text, std::int32_t) {
                std::lock_guard lock(mutex);
                sources.push_back(source);
                return text.value_or("");
            }),
        options);
    ASSERT_TRUE(listener) << listener.error().message;

    std::vector<std::string> received;
    bool senderClosed = false;
    SenderOptions senderOptions;
    senderOptions.onClosed = [&] {
        std::lock_guard lock(mutex);
        senderClosed = true;
        changed.notify_all();
    };
    senderOptions.onMessage = [&](const std::optional<std::string>& text, std::int32_t id) {
        std::lock_guard lock(mutex);
        received.push_back(std::to_string(id) + ":" + text.value_or("(none)"));
        changed.notify_all();
    };
    auto first = PortSender::lookup("post.port", senderOptions);
    auto second = PortSender::lookup("post.port");
    ASSERT_TRUE(first && second);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return accepted.size() == 2; }));
    }
    EXPECT_EQ(first.value()->send("hello", 1, 5s).text, "hello");
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].connection, accepted[0]);
    EXPECT_EQ(sources[0].peer.pid, ::getpid());
    EXPECT_EQ(sources[0].peer.pidfd, -1);
    struct utsname system {};
    ::uname(&system);
    int major = 0;
    int minor = 0;
    std::sscanf(system.release, "%d.%d", &major, &minor);
    const bool kernelHasPeerPidfd = major > 6 || (major == 6 && minor >= 5);
    EXPECT_EQ(pidfdOwners, std::vector<std::string>(2, kernelHasPeerPidfd ? std::to_string(::getpid()) : "none"));

    EXPECT_EQ(listener.value()->post(accepted[0], "launched", 7), ChannelStatus::Ok);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return received.size() == 1; }));
    }
    EXPECT_EQ(received[0], "7:launched");
    // A message posted just before a request is answered is still handed over, before the reply returns.
    EXPECT_EQ(listener.value()->post(accepted[0], "again", 8), ChannelStatus::Ok);
    EXPECT_EQ(first.value()->send("x", 1, 5s).text, "x");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return received.size() == 2; }));
        EXPECT_EQ(received[1], "8:again");
    }

    second.value().reset();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return ended.size() == 1; }));
        EXPECT_EQ(ended[0], accepted[1]);
    }
    EXPECT_EQ(listener.value()->post(accepted[1], "gone", 7), ChannelStatus::NoPeer);
    // The listener going away is told to the sender that watches.
    listener.value().reset();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return senderClosed; }));
    }
    EXPECT_FALSE(first.value()->isValid());
}

// A burst of one-way messages, more than one system call takes and more than the socket holds, with
// messages of several packets among them, arrives whole and in order while the listener is slow: each
// message's wait for room is bounded, not the burst, which takes longer than that bound in all.
// What a sender wrote right before it closed arrives whole and in order, and the listener sees the close only
// after the last of it, whether the close comes with the messages or alone.
TEST(PortChannelTest, MessagesBeforeASendersCloseArriveBeforeTheClose)
{
    yvtest::ChannelTestEnvironment environment;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    const auto record = [&](std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        changed.notify_all();
    };
    platform::ListenerOptions options;
    options.disconnected = [&](std::uint64_t) { record("closed"); };
    auto listener = PortListener::listen(
        "closing.port",
        [&](const std::optional<std::string>& text, std::int32_t id) {
            record(std::to_string(id) + ":" + text.value_or("(none)"));
            return std::string();
        },
        std::move(options));
    ASSERT_TRUE(listener) << listener.error().message;
    for (const std::size_t count : {std::size_t{1}, std::size_t{8}, std::size_t{21}}) {
        SCOPED_TRACE(count);
        std::vector<std::string> texts;
        std::vector<std::string> expected;
        for (std::size_t index = 0; index < count; ++index) {
            texts.push_back(index == count / 2 ? patterned(100 * 1024 + index) : std::to_string(index) + "-x");
            expected.push_back(std::to_string(index) + ":" + texts.back());
        }
        expected.push_back("closed");
        {
            std::lock_guard lock(mutex);
            events.clear();
        }
        {
            auto sender = PortSender::lookup("closing.port");
            ASSERT_TRUE(sender) << sender.error().message;
            std::vector<PortSender::OneWay> burst;
            for (std::size_t index = 0; index < texts.size(); ++index)
                burst.push_back({texts[index], static_cast<std::int32_t>(index)});
            std::size_t sent = 0;
            ASSERT_EQ(sender.value()->sendOneWay(burst, sent, 5s), ChannelStatus::Ok);
        }
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return events.size() >= expected.size(); }));
        EXPECT_EQ(events, expected);
    }
}

TEST(PortChannelTest, BurstOfOneWayMessagesArrivesInOrder)
{
    yvtest::ChannelTestEnvironment environment;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> received;
    auto listener = PortListener::listen("burst.port", [&](const std::optional<std::string>& text, std::int32_t id) {
        if (id % 10 == 0)
            std::this_thread::sleep_for(10ms);
        std::lock_guard lock(mutex);
        received.push_back(std::to_string(id) + ":" + text.value_or("(none)"));
        changed.notify_all();
        return std::string();
    });
    ASSERT_TRUE(listener) << listener.error().message;
    auto sender = PortSender::lookup("burst.port");
    ASSERT_TRUE(sender) << sender.error().message;

    std::vector<std::string> texts;
    for (int index = 0; index < 1200; ++index)
        texts.push_back(index % 500 == 499 ? patterned(200 * 1024 + index) : std::to_string(index) + patterned(1000));
    texts.push_back("");
    std::vector<PortSender::OneWay> burst;
    for (std::size_t index = 0; index < texts.size(); ++index)
        burst.push_back({texts[index], static_cast<std::int32_t>(index)});
    const auto start = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    EXPECT_EQ(sender.value()->sendOneWay(burst, sent, 500ms), ChannelStatus::Ok);
    EXPECT_EQ(sent, burst.size());
    EXPECT_GT(std::chrono::steady_clock::now() - start, 500ms);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return received.size() == texts.size(); }));
    }
    for (std::size_t index = 0; index < texts.size(); ++index)
        ASSERT_EQ(received[index], std::to_string(index) + ":" + texts[index]) << index;

    // A message larger than the channel takes ends the burst there; the connection stays usable.
    const std::string tooLarge(channel_frame::kMaxPayload + 1, 'x');
    EXPECT_EQ(sender.value()->sendOneWay({{"before", 1}, {tooLarge, 2}, {"after", 3}}, sent), ChannelStatus::Broken);
    EXPECT_EQ(sent, 1u);
    EXPECT_EQ(sender.value()->send("next", 4, 5s).status, ChannelStatus::Ok);
}
