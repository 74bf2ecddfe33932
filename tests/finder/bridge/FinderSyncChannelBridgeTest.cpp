#include "app/finder/YVFinderExtensionHelper.h"
#include "app/finder/YVFinderSyncChannelBridge.h"
#include "app/finder/channel/FinderChannelNames.h"
#include "app/finder/channel/FinderHelperProxy.h"
#include "app/finder/channel/FinderSyncTool.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "platform/channel/BroadcastPoster.h"
#include "platform/channel/PortListener.h"
#include "platform/channel/PortSender.h"
#include "tests/finder/channel/FinderChannelTestSupport.h"
#include "tests/platform/channel/ChannelTestSupport.h"
#include "tests/synctree/TreeTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

template <class Predicate> bool eventually(Predicate predicate, std::chrono::milliseconds bound = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The test in the helper service's role: records what the bridge sends, one row per message:
// "<id> <text>" for messages, "R <paths>" for a rename; each badge of a batch as the message 0 it stands for.
// Unless it says it takes batches of badges (as a service older than them), it gets every badge as a message.
class RecordingService
{
public:
    explicit RecordingService(bool takesBatches = false)
    {
        auto listener = platform::PortListener::listen(
            finder_channel::kHelperServiceName,
            [this, takesBatches](const std::optional<std::string>& text, std::int32_t id) {
                const std::string frame = text.value_or("");
                if (!frame.empty() && frame.front() == FinderHelperProxy::kAskFramesFrame)
                    return takesBatches ? std::string(1, FinderHelperProxy::kBadgeBatchFrame) : std::string();
                std::lock_guard lock(mutex_);
                ++frames_;
                if (!frame.empty() && frame.front() == FinderHelperProxy::kRenameFrame)
                    rows_.push_back("R " + frame.substr(1));
                else if (!frame.empty() && frame.front() == FinderHelperProxy::kBadgeBatchFrame)
                    EXPECT_TRUE(FinderSyncTool::readBadgeRecords(
                        std::string_view(frame).substr(1), [this](std::string_view path, std::uint16_t status) {
                            rows_.push_back("0 " + FinderSyncTool::badgeUpdateText(path, status).value_or("-"));
                        }));
                else
                    rows_.push_back(std::to_string(id) + " " + (frame.empty() ? "" : frame.substr(1)));
                return std::string();
            });
        EXPECT_TRUE(listener);
        if (listener)
            listener_ = std::move(listener.value());
    }
    std::vector<std::string> rows() const
    {
        std::lock_guard lock(mutex_);
        return rows_;
    }
    std::size_t frames() const
    {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    bool waitForRows(std::size_t count) const
    {
        return eventually([&] { return rows().size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> rows_;
    std::size_t frames_ = 0;
    // Last, so it goes first: its thread delivers into the rows until the listener has ended.
    std::unique_ptr<platform::PortListener> listener_;
};

std::string badgeRow(const std::string& path, int status)
{
    const nlohmann::json update{{"YVFinderSyncPathKey", path}, {"YVFinderSyncStatusKey", status}};
    return "0 " + update.dump();
}

std::string click(const std::optional<nlohmann::json>& paths, const std::optional<nlohmann::json>& action)
{
    nlohmann::json message = nlohmann::json::object();
    if (paths)
        message[finder_channel::kFinderPathKey] = paths->is_string() ? paths->get<std::string>() : paths->dump();
    if (action)
        message[finder_channel::kMenuItemActionKey] = *action;
    return message.dump();
}

// A sync root in a private runtime folder, the recording service and a bridge whose engine runs.
struct BridgeWithService
{
    explicit BridgeWithService(bool takesBatches = false)
        : root((environment.runtime() / "sync").string()), service(takesBatches)
    {
        fs::create_directories(root);
        YVFinderSyncChannelBridge::Settings settings;
        settings.helperPath = "/nonexistent/yorvi-sync-helper";
        settings.isSyncEngineStopped = [this] { return engineStopped.load(); };
        settings.menuItemInfo = [](const std::string& pathsText) -> std::optional<std::string> {
            if (pathsText == "[]")
                return std::nullopt;
            return nlohmann::json{{"paths", nlohmann::json::parse(pathsText)}}.dump();
        };
        settings.menuAction = [this](const std::vector<std::string>& paths, int action) {
            std::lock_guard lock(mutex);
            actions.push_back(std::to_string(action) + " " + nlohmann::json(paths).dump());
        };
        bridge = std::make_unique<YVFinderSyncChannelBridge>(std::move(settings));
    }
    std::vector<std::string> ranActions()
    {
        std::lock_guard lock(mutex);
        return actions;
    }

    yvtest::ChannelTestEnvironment environment;
    const std::string root;
    RecordingService service;
    std::atomic<bool> engineStopped{false};
    std::mutex mutex;
    std::vector<std::string> actions;
    std::unique_ptr<YVFinderSyncChannelBridge> bridge;
};

} // namespace

TEST(FinderSyncChannelBridgeTest, StatusCompositionFoldsLockBeforeLink)
{
    EXPECT_EQ(YVFinderExtensionHelper::badgeStatus(2, true, true), 34);
    EXPECT_EQ(YVFinderExtensionHelper::badgeStatus(2, false, true), 130);
    EXPECT_EQ(YVFinderExtensionHelper::badgeStatus(4096, false, false), 4096);
}

// Root, badge in NFD, walk depth first without following links, rename and clear reach the service in order;
// a missing root, an empty folder and a walk of a stopped engine send nothing.
TEST(FinderSyncChannelBridgeTest, MessagesReachTheServiceInOrder)
{
    BridgeWithService fixture;
    const std::string& root = fixture.root;
    auto& bridge = *fixture.bridge;
    fs::create_directories(root + "/walk/B");
    fs::create_directories(root + "/empty");
    std::ofstream(root + "/walk/A").put('a');
    std::ofstream(root + "/walk/B/C").put('c');
    fs::create_directory_symlink(root + "/walk/B", root + "/walk/L");

    bridge.setupSyncPath(root + "/missing");
    bridge.setupSyncPath(root);
    const std::string nfc = root + "/caf\xC3\xA9";
    bridge.updateSyncStatusWithSyncPath(nfc, 64);
    const std::string quoted = root + "/say \"hi\"\\\t";
    bridge.updateSyncStatusWithSyncPath(quoted, 1 | 32);
    bridge.updateSyncStatusWithSyncPath("", 64);
    bridge.updateSyncStatusWithFolderPath(root + "/empty", 16);
    bridge.updateSyncStatusWithFolderPath(root + "/walk", 16);
    fixture.engineStopped = true;
    bridge.updateSyncStatusWithFolderPath(root + "/walk", 2);
    fixture.engineStopped = false;
    bridge.migrateDataAfterRenameFolder(root + "/walk", root + "/moved");
    bridge.clearFinderSyncStatus();
    ASSERT_TRUE(bridge.waitUntilSent(10s));

    // The walk follows the order the folder lists its entries in, each folder's children right after it.
    std::vector<std::string> expected{"2 " + root, badgeRow(root + "/cafe\xCC\x81", 64), badgeRow(quoted, 1 | 32)};
    for (const auto& entry : fs::directory_iterator(root + "/walk")) {
        expected.push_back(badgeRow(entry.path().string(), 16));
        if (entry.path().filename() == "B")
            expected.push_back(badgeRow(root + "/walk/B/C", 16));
    }
    expected.push_back("R " + nlohmann::json::array({root + "/walk", root + "/moved"}).dump());
    expected.push_back("11 clear sync status");
    ASSERT_TRUE(fixture.service.waitForRows(expected.size()));
    EXPECT_EQ(fixture.service.rows(), expected);
    EXPECT_EQ(expected.size(), 9u) << "A, B, B/C and the link L, which is not walked";
}

// A service that takes batches gets a run of badges in a few frames, each badge as the message 0 it stands for,
// in the order given, with the other messages in their places.
TEST(FinderSyncChannelBridgeTest, BadgesGoInBatchesToAServiceThatTakesThem)
{
    BridgeWithService fixture(true);
    const std::string& root = fixture.root;
    auto& bridge = *fixture.bridge;
    bridge.setupSyncPath(root);
    std::vector<std::string> expected{"2 " + root};
    for (int i = 0; i < 2000; ++i) {
        const std::string path = root + "/" + std::string(40, 'f') + std::to_string(i);
        bridge.updateSyncStatusWithSyncPath(path, i % 2 ? 64 : 2);
        expected.push_back(badgeRow(path, i % 2 ? 64 : 2));
    }
    bridge.updateSyncStatusWithSyncPath(root + "/caf\xC3\xA9 \"q\"\t", 4);
    expected.push_back(badgeRow(root + "/cafe\xCC\x81 \"q\"\t", 4));
    bridge.migrateDataAfterRenameFolder(root + "/a", root + "/b");
    expected.push_back("R " + nlohmann::json::array({root + "/a", root + "/b"}).dump());
    bridge.updateSyncStatusWithSyncPath(root + "/last", 1);
    expected.push_back(badgeRow(root + "/last", 1));
    bridge.clearFinderSyncStatus();
    expected.push_back("11 clear sync status");
    ASSERT_TRUE(bridge.waitUntilSent(10s));
    ASSERT_TRUE(fixture.service.waitForRows(expected.size()));
    EXPECT_EQ(fixture.service.rows(), expected);
    EXPECT_LT(fixture.service.frames(), 20u) << "2,000 badges of some 80 bytes fill a few frames of 60 KiB";
}

// Menu requests are answered one at a time in the order they came, each with its own message 6; a
// selection without a description gets the empty text.
TEST(FinderSyncChannelBridgeTest, MenuRequestsAreAnsweredInOrder)
{
    BridgeWithService fixture;
    const std::string first = nlohmann::json::array({fixture.root + "/a"}).dump();
    const std::string second = nlohmann::json::array({fixture.root + "/b", fixture.root + "/c"}).dump();
    for (const std::string& paths : {first, second, std::string("[]")})
        ASSERT_EQ(platform::BroadcastPoster::post(finder_channel::kWillShowMenuNotification, paths), 1u);
    ASSERT_TRUE(fixture.service.waitForRows(3));
    EXPECT_EQ(fixture.service.rows(),
              (std::vector<std::string>{"6 " + nlohmann::json{{"paths", nlohmann::json::parse(first)}}.dump(),
                                        "6 " + nlohmann::json{{"paths", nlohmann::json::parse(second)}}.dump(), "6 "}));
}

// Clicks run only with an action 0-21 and absolute plain paths inside the sync root; anything else runs
// nothing. A click without an action runs 0.
TEST(FinderSyncChannelBridgeTest, ClicksRunOnlyOnCheckedPathsAndActions)
{
    BridgeWithService fixture;
    const std::string& root = fixture.root;
    fixture.bridge->setupSyncPath(root);
    const nlohmann::json inside = nlohmann::json::array({root + "/a", root + "/d/b"});
    struct Case
    {
        std::string name;
        std::string message;
        std::string ran; // empty: nothing runs
    };
    const std::vector<Case> cases{
        {"no action runs keep local", click(inside, std::nullopt), "0 " + inside.dump()},
        {"action 21", click(inside, 21), "21 " + inside.dump()},
        {"paths not JSON", click(std::string("not json"), 3), ""},
        {"paths not an array", click(std::string("{\"a\":1}"), 3), ""},
        {"no paths", click(std::nullopt, 3), ""},
        {"action 22", click(inside, 22), ""},
        {"action -1", click(inside, -1), ""},
        {"action 40", click(inside, 40), ""},
        {"action as text", click(inside, "3"), ""},
        {"dot dot", click(nlohmann::json::array({root + "/../etc/passwd"}), 3), ""},
        {"dot", click(nlohmann::json::array({root + "/./a"}), 3), ""},
        {"relative", click(nlohmann::json::array({"sync/a"}), 3), ""},
        {"outside the root", click(nlohmann::json::array({root + "2/a"}), 3), ""},
        {"one of two outside", click(nlohmann::json::array({root + "/a", "/etc/passwd"}), 3), ""},
        {"not an object", "[1,2]", ""},
        {"not JSON", "menu", ""},
    };
    for (const Case& item : cases) {
        const std::size_t before = fixture.ranActions().size();
        // Clicks are handled one at a time in order: the marker click after the case shows it is done.
        platform::BroadcastPoster::post(finder_channel::kMenuClickedNotification, item.message);
        platform::BroadcastPoster::post(finder_channel::kMenuClickedNotification,
                                        click(nlohmann::json::array({root}), 5));
        ASSERT_TRUE(eventually([&] {
            const auto ran = fixture.ranActions();
            return !ran.empty() && ran.back() == "5 " + nlohmann::json::array({root}).dump() && ran.size() > before;
        })) << item.name;
        const auto ran = fixture.ranActions();
        const std::vector<std::string> newRows(ran.begin() + static_cast<std::ptrdiff_t>(before), ran.end() - 1);
        EXPECT_EQ(newRows, item.ran.empty() ? std::vector<std::string>{} : std::vector<std::string>{item.ran})
            << item.name;
    }
}

// With no root known yet, no click runs: nothing can be inside it.
TEST(FinderSyncChannelBridgeTest, ClicksBeforeTheRootIsKnownRunNothing)
{
    BridgeWithService fixture;
    fixture.bridge->menuItemClickedWithMessage(click(nlohmann::json::array({fixture.root + "/a"}), 3));
    EXPECT_TRUE(fixture.ranActions().empty());
}

// The real helper, started by the bridge from its path when nobody answers, carries badges to the
// module's end; killed mid-run, it is started again by the next badge, which the root precedes; the clear
// resets every badge.
TEST(FinderSyncChannelBridgeTest, TheBridgeStartsTheHelperAndStartsItAgainAfterItDied)
{
    yvtest::ChannelTestEnvironment environment;
    const std::string root = (environment.runtime() / "sync").string();
    fs::create_directories(root);
    yvtest::RecordingExtension extension;
    extension.connect();

    YVFinderSyncChannelBridge::Settings settings;
    settings.helperPath = YV_SYNC_HELPER;
    settings.helperArguments = {"--idle-exit", "1"};
    settings.isSyncEngineStopped = [] { return false; };
    settings.observeBroadcasts = false;
    YVFinderSyncChannelBridge bridge(std::move(settings));

    bridge.setupSyncPath(root);
    bridge.updateSyncStatusWithSyncPath(root + "/f", 64);
    ASSERT_TRUE(extension.waitForRows(3));
    EXPECT_EQ(extension.rows(), yvtest::withRoot({"2 {R}", "0 {R}/f 64", "0 {R} 64"}, root));
    const pid_t first = bridge.startedHelperPid();
    ASSERT_GT(first, 0);

    ::kill(first, SIGKILL);
    ASSERT_TRUE(eventually([] { return !platform::PortSender::lookup(finder_channel::kHelperServiceName); }));
    extension.clear();
    bridge.updateSyncStatusWithSyncPath(root + "/g", 2);
    ASSERT_TRUE(bridge.waitUntilSent(10s));
    ASSERT_TRUE(extension.waitForRows(2)) << [&] {
        std::string all;
        for (const auto& message : extension.messages())
            all += std::to_string(message.id) + " " + message.text.value_or("-") + "\n";
        return all;
    }();
    EXPECT_NE(bridge.startedHelperPid(), first);
    const auto rows = extension.rows();
    ASSERT_GE(rows.size(), 2u) << ::testing::PrintToString(rows);
    EXPECT_EQ(rows[0], "2 " + root) << "the root goes again to the new helper first";
    EXPECT_EQ(rows[1], "0 " + root + "/g 2");

    bridge.clearFinderSyncStatus();
    ASSERT_TRUE(bridge.waitUntilSent(10s));
    // The helper answers the clear with status 0 for what it holds and an empty root list.
    auto holds = [&](const std::string& row) {
        const auto after = extension.rows();
        return std::find(after.begin(), after.end(), row) != after.end();
    };
    EXPECT_TRUE(eventually([&] { return holds("0 " + root + "/g 0") && holds("2 "); }))
        << ::testing::PrintToString(extension.rows());
}

// Without a helper to start, messages are dropped with one log line for the whole outage.
TEST(FinderSyncChannelBridgeTest, AnOutageIsLoggedOnce)
{
    yvtest::ChannelTestEnvironment environment;
    YVFinderSyncChannelBridge::Settings settings;
    settings.helperPath = (environment.runtime() / "no-helper").string();
    settings.observeBroadcasts = false;
    YVFinderSyncChannelBridge bridge(std::move(settings));
    for (int i = 0; i < 3; ++i)
        bridge.updateSyncStatusWithSyncPath("/x/" + std::to_string(i), 2);
    ASSERT_TRUE(bridge.waitUntilSent(30s));
    EXPECT_TRUE(environment.logged("helper service unreachable"));
}

// A badge request is answered from the merged tree: a locked file carries 32, a folder never does, and a
// path without a node gets no answer.
TEST(FinderSyncChannelBridgeTest, BadgeRequestsAreAnsweredFromTheTree)
{
    BridgeWithService fixture;
    const std::string& root = fixture.root;
    auto tree = std::make_shared<YVMergeRootFolder>();
    tree->setLocalPath(root);
    tree->setServerPath(std::string("/"));
    auto personal = treetest::folder("My Drive.localized");
    tree->addSubItem(personal);
    auto locked = treetest::node("locked.txt");
    locked->setIsLocked(true);
    personal->addSubItem(locked);
    fs::create_directories(root + "/My Drive.localized");
    std::ofstream(root + "/My Drive.localized/locked.txt").put('l');
    auto delegate = std::make_shared<treetest::TreeDelegate>();
    auto& manager = YVTreeNodeManger::shareManager();
    manager.setTree(tree, root);
    manager.setDelegate(delegate);

    const std::string lockedPath = root + "/My Drive.localized/locked.txt";
    fixture.bridge->handleFileIconRequest(root + "/My Drive.localized/unknown.txt");
    fixture.bridge->handleFileIconRequest(lockedPath);
    fixture.bridge->handleFileIconRequest(root + "/My Drive.localized");
    ASSERT_TRUE(fixture.bridge->waitUntilSent(10s));
    ASSERT_TRUE(fixture.service.waitForRows(2));
    const auto rows = fixture.service.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], badgeRow(lockedPath, locked->getFinderIconState() | 32));
    EXPECT_EQ(rows[1], badgeRow(root + "/My Drive.localized", personal->getFinderIconState()));
    EXPECT_EQ(personal->getFinderIconState() & 32, 0);

    manager.setDelegate(nullptr);
    manager.setTree(nullptr, std::string());
}
