#include "FinderChannelTestSupport.h"
#include "app/finder/channel/FinderChannelNames.h"
#include "app/finder/channel/FinderHelperProxy.h"
#include "platform/channel/BroadcastPoster.h"
#include "platform/channel/PortSender.h"
#include "tests/platform/channel/ChannelTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

using namespace std::chrono_literals;

namespace {

// yorvi-sync-helper as a child process.
class HelperProcess
{
public:
    explicit HelperProcess(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), YV_SYNC_HELPER);
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, YV_SYNC_HELPER, nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
    }
    ~HelperProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The exit status once the process ended within `bound`.
    std::optional<int> exitWithin(std::chrono::milliseconds bound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
    void signal(int number) { ::kill(pid_, number); }

private:
    pid_t pid_ = -1;
};

bool serviceListens()
{
    return yvtest::waitFor(
        [] { return static_cast<bool>(platform::PortSender::lookup(finder_channel::kHelperServiceName)); });
}

std::string badgeText(const std::string& path, int status)
{
    return nlohmann::json{{"YVFinderSyncPathKey", path}, {"YVFinderSyncStatusKey", status}}.dump();
}

// A private runtime folder with a sync root in it, and the module's recording end listening.
struct ModuleEnd
{
    ModuleEnd() : root((environment.runtime() / "sync").string())
    {
        std::filesystem::create_directories(root);
        extension.connect();
    }
    yvtest::ChannelTestEnvironment environment;
    const std::string root;
    yvtest::RecordingExtension extension;
};

} // namespace

// The application's proxy drives the helper process; the module's end receives the merged, reduced and
// lifted badges, the re-send on its restart, the moved entries of a rename and the clear.
TEST(HelperServiceTest, BadgesTravelFromTheApplicationThroughTheHelperToTheModule)
{
    ModuleEnd module;
    const std::string& root = module.root;
    yvtest::RecordingExtension& extension = module.extension;

    HelperProcess helper({"--idle-exit", "1"});
    ASSERT_TRUE(serviceListens());
    auto proxy = std::make_unique<FinderHelperProxy>();
    std::size_t rows = 0;
    auto step = [&](std::size_t newRows, const std::function<void()>& act) {
        act();
        rows += newRows;
        ASSERT_TRUE(extension.waitForRows(rows)) << rows;
    };
    step(1, [&] { proxy->sendMessage(root, 2); });
    step(2, [&] { proxy->sendMessage(badgeText(root + "/d", 2), 0); });
    step(3, [&] { proxy->sendMessage(badgeText(root + "/d/f", 64), 0); });
    EXPECT_EQ(extension.messages().front().id, 20) << "the helper's registration comes first";
    step(2, [&] { platform::BroadcastPoster::post(finder_channel::kExtensionRestartNotification, std::nullopt); });
    step(2, [&] { proxy->migrateDataAfterRenameFolder(root + "/d", root + "/e"); });
    step(4, [&] { proxy->sendMessage("clear sync status", 11); });
    EXPECT_EQ(extension.rows(),
              yvtest::withRoot({"2 {R}", "0 {R}/d 2", "0 {R} 2", "0 {R}/d/f 64", "0 {R}/d 64", "0 {R} 64", "2 {R}",
                                R"(10 {"{R}":66,"{R}/d":66,"{R}/d/f":64})", "0 {R}/e 64", "0 {R}/e/f 64", "0 {R} 0",
                                "0 {R}/e 0", "0 {R}/e/f 0", "2 "},
                               root));

    // The application leaves: the helper ends after its idle time (1 s here).
    proxy.reset();
    const auto left = std::chrono::steady_clock::now();
    EXPECT_EQ(helper.exitWithin(10s), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - left, 500ms);
    EXPECT_FALSE(platform::PortSender::lookup(finder_channel::kHelperServiceName));
}

// Frames given just before the proxy ends still go out, though they may still be gathering for a send.
TEST(HelperServiceTest, FramesGivenJustBeforeTheProxyEndsGoOut)
{
    ModuleEnd module;
    HelperProcess helper({"--idle-exit", "5"});
    ASSERT_TRUE(serviceListens());
    {
        FinderHelperProxy proxy;
        proxy.sendMessage(module.root, 2);
        proxy.sendMessage(badgeText(module.root + "/d", 2), 0);
    }
    ASSERT_TRUE(module.extension.waitForRows(3));
    EXPECT_EQ(module.extension.rows(), yvtest::withRoot({"2 {R}", "0 {R}/d 2", "0 {R} 2"}, module.root));
    helper.signal(SIGTERM);
    EXPECT_EQ(helper.exitWithin(5s), 0);
}

// Badges sent in batches reach the module one message each, as message 0 carries them: in the order given, also
// across the frames a long run takes and around messages between them, paths with any bytes unchanged.
TEST(HelperServiceTest, BatchedBadgesReachTheModuleInOrder)
{
    ModuleEnd module;
    const std::string& root = module.root;
    HelperProcess helper({"--idle-exit", "5"});
    ASSERT_TRUE(serviceListens());
    FinderHelperProxy proxy;
    proxy.sendMessage(root, 2);
    std::vector<std::string> expected;
    // Some 3,000 badges of 60 bytes and more: several packets' worth.
    for (int i = 0; i < 3000; ++i) {
        const std::string path = root + "/d/" + std::string(40, 'f') + std::to_string(i);
        proxy.sendBadge(path, 2);
        expected.push_back("0 " + path + " 2");
    }
    proxy.sendMessage(badgeText(root + "/d/odd", 4), 0);
    const std::string odd = root + "/d/caf\xC3\xA9 \"q\"\\\t\n 2 3:x";
    proxy.sendBadge(odd, 64);
    proxy.sendBadge(root + "/d/odd", 2);
    expected.insert(expected.end(), {"0 " + root + "/d/odd 4", "0 " + odd + " 64", "0 " + root + "/d/odd 2"});
    ASSERT_TRUE(proxy.waitUntilSent(10s));
    // The folders' lifts come between the files' badges as their timing has it: only the files are compared.
    const auto files = [&] {
        std::vector<std::string> rows;
        for (const std::string& row : module.extension.rows())
            if (row.starts_with("0 " + root + "/d/"))
                rows.push_back(row);
        return rows;
    };
    ASSERT_TRUE(yvtest::waitFor([&] { return files().size() >= expected.size(); }, 30s)) << files().size();
    EXPECT_EQ(files(), expected);
    helper.signal(SIGTERM);
    EXPECT_EQ(helper.exitWithin(5s), 0);
}

TEST(HelperServiceTest, ASecondHelperExitsAndSignalsEndTheFirst)
{
    yvtest::ChannelTestEnvironment environment;
    HelperProcess first({"--idle-exit", "60"});
    ASSERT_TRUE(serviceListens());
    HelperProcess second({});
    EXPECT_EQ(second.exitWithin(10s), 0);
    EXPECT_TRUE(platform::PortSender::lookup(finder_channel::kHelperServiceName));

    first.signal(SIGTERM);
    EXPECT_EQ(first.exitWithin(5s), 0);
    EXPECT_EQ(platform::PortSender::lookup(finder_channel::kHelperServiceName).status(),
              platform::ChannelStatus::NoPeer);
}

// Two application connections get two helpers: the module's port is registered once, and one restart
// broadcast makes each helper re-send its roots and the cache.
TEST(HelperServiceTest, TwoConnectionsGetTwoHelpersAndOneRegistration)
{
    ModuleEnd module;
    const std::string& root = module.root;
    yvtest::RecordingExtension& extension = module.extension;
    HelperProcess helper({"--idle-exit", "5"});
    ASSERT_TRUE(serviceListens());
    FinderHelperProxy first;
    FinderHelperProxy second;
    first.sendMessage(root, 2);
    second.sendMessage(root, 2);
    ASSERT_TRUE(extension.waitForRows(2));
    platform::BroadcastPoster::post(finder_channel::kExtensionRestartNotification, std::nullopt);
    ASSERT_TRUE(extension.waitForRows(6));
    std::this_thread::sleep_for(100ms);
    const auto rows = extension.rows();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "2 " + root), 4);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "10 {}"), 2);
    EXPECT_EQ(extension.messagesWithIds({20}).size(), 1u);
    EXPECT_EQ(extension.messagesWithIds({21, 22, 23}).size(), 0u);
    helper.signal(SIGTERM);
    EXPECT_EQ(helper.exitWithin(5s), 0);
}
