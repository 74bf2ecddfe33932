#include "FinderChannelTestSupport.h"
#include "app/finder/channel/FinderChannelNames.h"
#include "app/finder/channel/FinderSyncTool.h"
#include "app/finder/channel/OpenWithConnector.h"
#include "platform/channel/PortSender.h"
#include "platform/core/NotificationCenter.h"
#include "tests/platform/channel/ChannelTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Message = yvtest::RecordingExtension::Message;

namespace {

std::string registrationText()
{
    return "register port success,pid:" + std::to_string(::getpid());
}

} // namespace

// The ids of plain messages, in both roles: the counter from 20, advanced by each answered request.
TEST(FinderConnectorTest, PlainMessageIdsFollowTheAnsweredRequests)
{
    yvtest::ChannelTestEnvironment environment;
    yvtest::RecordingExtension extension;
    extension.connect();
    ASSERT_TRUE(extension.connector().waitUntilSent(10s)); // its registration text finds nobody
    EXPECT_EQ(extension.connector().currentMessageId(), -20);
    EXPECT_TRUE(extension.connector().isValidListenPort());
    EXPECT_EQ(extension.connector().currentListenPort(), finder_channel::kHostPortName);

    FinderConnector service(FinderConnector::Role::Service);
    std::vector<Message> serviceReceived;
    std::mutex serviceMutex;
    service.observeFinderMessage([&](const std::optional<std::string>& text, std::int32_t id) {
        std::lock_guard lock(serviceMutex);
        serviceReceived.push_back({id, text});
        return std::optional<std::string>(); // no text: answered with the empty text
    });
    // Connecting twice registers once: one registration text reaches the module.
    service.connect();
    service.connect();
    ASSERT_TRUE(service.waitUntilSent(10s));
    service.sendMessage("one");
    ASSERT_TRUE(service.waitUntilSent(10s));
    service.sendMessage("two", 7, 1);
    ASSERT_TRUE(service.waitUntilSent(10s));
    EXPECT_EQ(service.currentMessageId(), 23) << "three answered requests of any id";
    service.sendMessage("three");
    ASSERT_TRUE(service.waitUntilSent(10s));
    const std::vector<Message> expected = {{20, registrationText()}, {21, "one"}, {7, "two"}, {23, "three"}};
    EXPECT_EQ(extension.messages(), expected);

    // The module's plain messages carry the negated counter; the service answers them with "".
    extension.connector().sendMessage("from the module");
    ASSERT_TRUE(extension.connector().waitUntilSent(10s));
    EXPECT_EQ(extension.connector().currentMessageId(), -21);
    std::lock_guard lock(serviceMutex);
    EXPECT_EQ(serviceReceived, (std::vector<Message>{{-20, "from the module"}}));
}

TEST(FinderConnectorTest, SendEdgeCases)
{
    yvtest::ChannelTestEnvironment environment;
    FinderConnector service(FinderConnector::Role::Service);

    // Nobody listens: the message is dropped and the counter stays.
    service.sendMessage("lost");
    ASSERT_TRUE(service.waitUntilSent(10s));
    EXPECT_EQ(service.currentMessageId(), 20);

    // The next send looks the peer up again.
    yvtest::RecordingExtension extension;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    extension.connector().observeFinderMessage([&](const std::optional<std::string>& text, std::int32_t id) {
        // The first message is held until both were queued.
        if (calls++ == 0)
            released.wait_for(10s);
        return std::optional<std::string>("got " + std::to_string(id) + " " + text.value_or("(none)"));
    });
    extension.connect();
    service.sendMessage("first");
    service.sendMessage("second");
    release.set_value();
    ASSERT_TRUE(service.waitUntilSent(10s));
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(service.currentMessageId(), 22) << "two queued before a reply carry the same id, 20";

    // Bytes that are not UTF-8 reach the handler without text; the handler's reply comes back.
    auto sender = platform::PortSender::lookup(finder_channel::kHostPortName);
    ASSERT_TRUE(sender);
    extension.connector().observeFinderMessage([](const std::optional<std::string>& text, std::int32_t) {
        return std::optional<std::string>(text ? "seen:" + *text : "no text");
    });
    EXPECT_EQ(sender.value()->send(std::string("a\xff", 2), 1, 5s).text, "no text");

    // A handler without text answers "".
    extension.connector().observeFinderMessage(
        [](const std::optional<std::string>&, std::int32_t) { return std::optional<std::string>(); });
    EXPECT_EQ(sender.value()->send("x", 1, 5s).text, "");
}

// While no module listens, the connector does not try to reach it for every message: it learns of the
// module when the module's port appears, and the next message reaches it.
TEST(FinderConnectorTest, AnAbsentModuleIsLookedForOnlyOnceItsPortAppears)
{
    yvtest::ChannelTestEnvironment environment;
    FinderConnector service(FinderConnector::Role::Service);
    EXPECT_TRUE(service.peerMayListen());
    service.sendMessage("lost", 0, 1);
    ASSERT_TRUE(service.waitUntilSent(10s));
    EXPECT_FALSE(service.peerMayListen()) << "nobody listened at the last look";
    service.sendMessage("lost too", 0, 1);
    ASSERT_TRUE(service.waitUntilSent(10s));
    EXPECT_FALSE(service.peerMayListen());

    yvtest::RecordingExtension extension;
    extension.connect();
    // Its port is seen within the 20 ms an answer of the folder's watch stands.
    bool seen = false;
    for (int turn = 0; turn < 200 && !seen; ++turn) {
        seen = service.peerMayListen();
        if (!seen)
            std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(seen);
    service.sendMessage("found", 0, 1);
    ASSERT_TRUE(service.waitUntilSent(10s));
    EXPECT_EQ(extension.messagesWithIds({0}), (std::vector<Message>{{0, "found"}}));
}

TEST(FinderConnectorTest, NulCutsTheText)
{
    yvtest::ChannelTestEnvironment environment;
    yvtest::RecordingExtension extension;
    extension.connect();
    FinderConnector service(FinderConnector::Role::Service);
    service.sendMessage(std::string("cut\0off", 7), 0, 1);
    ASSERT_TRUE(service.waitUntilSent(10s));
    EXPECT_EQ(extension.messages(), (std::vector<Message>{{0, "cut"}}));
}

TEST(OpenWithConnectorTest, MessageIdsWrapAndUnreachablePeersRaiseTheAlertInTheHelper)
{
    yvtest::ChannelTestEnvironment environment;
    std::atomic<int> alerts{0};
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        finder_channel::kShowAlertNotification, [&](const platform::Notification&) { ++alerts; });

    auto helper = OpenWithConnector::create(OpenWithConnector::Role::Helper);
    auto application = OpenWithConnector::create(OpenWithConnector::Role::Application, 65534);

    struct UnreachableCase
    {
        std::shared_ptr<OpenWithConnector> connector;
        const char* text;
        int alerts;
        bool logged;
    };
    for (const UnreachableCase& row : std::vector<UnreachableCase>{{helper, "launched", 0, false},
                                                                   {helper, "create local ref failed, pid 1", 1, true},
                                                                   {application, "relaunch", 1, true}}) {
        SCOPED_TRACE(row.text);
        row.connector->sendMessage(row.text, 200);
        ASSERT_TRUE(row.connector->waitUntilSent(10s));
        EXPECT_EQ(alerts.load(), row.alerts);
        EXPECT_EQ(environment.logged("create remote ref failed"), row.logged);
    }

    std::vector<Message> received;
    std::mutex receivedMutex;
    helper->observeFinderMessage([&](const std::optional<std::string>& text, std::int32_t id) {
        std::lock_guard lock(receivedMutex);
        received.push_back({id, text});
        return std::optional<std::string>("open with");
    });
    helper->connect();
    helper->connect();
    EXPECT_TRUE(helper->isConnected());
    // 65534 is the last plain id; after its answer the ids start over at 30.
    application->sendMessageWithCurrentId("a");
    ASSERT_TRUE(application->waitUntilSent(10s));
    EXPECT_EQ(application->msgId(), 30);
    application->sendMessageWithCurrentId("b");
    application->sendMessage("/a/file", 102);
    ASSERT_TRUE(application->waitUntilSent(10s));
    EXPECT_EQ(application->msgId(), 32);
    std::lock_guard lock(receivedMutex);
    EXPECT_EQ(received, (std::vector<Message>{{65534, "a"}, {30, "b"}, {102, "/a/file"}}));
}

// A badge update is the text the JSON library dumps for the same object, byte for byte (the helper and the
// tests read it as that), and nothing for a path that is not UTF-8, where the library refuses.
TEST(FinderSyncToolTest, BadgeUpdateTextIsTheLibrarysDump)
{
    const std::string paths[] = {
        "",
        "/a/file.bin",
        "/say \"hi\"\\ back/slash",
        "/tab\tnew\nline\rform\ffeed\bback",
        std::string("/nul\0and\x01\x1f\x7f", 11),
        "/caf\xC3\xA9 e\xCC\x81 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xEF\xBF\xBF",
        "/\xED\x9F\xBF \xEE\x80\x80 \xE0\xA0\x80 \xF0\x90\x80\x80",
    };
    for (const auto& path : paths)
        for (const std::uint16_t status : {0, 2, 64, 65535}) {
            const nlohmann::json object{{"YVFinderSyncPathKey", path}, {"YVFinderSyncStatusKey", status}};
            EXPECT_EQ(FinderSyncTool::badgeUpdateText(path, status), object.dump()) << path;
        }
    // Plain paths are read eight bytes at a time: each character to escape, and the bytes around the
    // space and the high bit, at every place of two words and the tail after them.
    const std::string odd[] = {"\"", "\\", std::string(1, '\0'), "\x1f", " ", "\x7f", "\xC3\xA9", "!", "\x21\x5b\x5d"};
    for (const auto& piece : odd)
        for (std::size_t at = 0; at < 20; ++at) {
            std::string path(20, 'a');
            path.replace(at, 1, piece);
            const nlohmann::json object{{"YVFinderSyncPathKey", path}, {"YVFinderSyncStatusKey", 2}};
            EXPECT_EQ(FinderSyncTool::badgeUpdateText(path, 2), object.dump()) << at;
        }
    for (std::size_t at = 0; at < 20; ++at) {
        std::string path(20, 'a');
        path[at] = '\x80';
        EXPECT_EQ(FinderSyncTool::badgeUpdateText(path, 2), std::nullopt) << at;
    }
    const std::string notUtf8[] = {
        "/\x80",             // a continuation byte alone
        "/\xC0\x80",         // overlong
        "/\xC1\xBF",         // overlong
        "/\xE0\x9F\xBF",     // overlong
        "/\xED\xA0\x80",     // a surrogate
        "/\xF0\x8F\xBF\xBF", // overlong
        "/\xF4\x90\x80\x80", // past U+10FFFF
        "/\xF5\x80\x80\x80",
        "/\xFF",
        "/cut \xE2\x82",  // cut short at the end
        "/cut \xC3 here", // cut short before ASCII
    };
    for (const auto& path : notUtf8) {
        const nlohmann::json object{{"YVFinderSyncPathKey", path}, {"YVFinderSyncStatusKey", 2}};
        EXPECT_THROW(object.dump(), nlohmann::json::exception) << path;
        EXPECT_EQ(FinderSyncTool::badgeUpdateText(path, 2), std::nullopt) << path;
    }
}

// The helper reads a badge update of a plain path straight from the text the application writes; any other
// text is left to the JSON library, so the two readings never differ.
TEST(FinderSyncToolTest, APlainBadgeUpdateIsReadAsWritten)
{
    std::string path;
    std::uint64_t status = 0;
    for (const std::string plain : {"", "/a/file.bin", "/My Drive.localized/x y/z~!"})
        for (const std::uint16_t value : {0, 2, 64, 4096, 65535}) {
            ASSERT_TRUE(FinderSyncTool::readPlainBadgeUpdate(*FinderSyncTool::badgeUpdateText(plain, value), path, status));
            EXPECT_EQ(path, plain);
            EXPECT_EQ(status, value);
        }
    const std::string others[] = {
        *FinderSyncTool::badgeUpdateText("/caf\xC3\xA9", 2),
        *FinderSyncTool::badgeUpdateText("/say \"hi\"", 2),
        *FinderSyncTool::badgeUpdateText("/back\\slash", 2),
        "{\"YVFinderSyncPathKey\":\"/a\",\"YVFinderSyncStatusKey\":-2}",
        "{\"YVFinderSyncPathKey\":\"/a\",\"YVFinderSyncStatusKey\":2.5}",
        "{\"YVFinderSyncPathKey\":\"/a\",\"YVFinderSyncStatusKey\":02}",
        "{\"YVFinderSyncPathKey\":\"/a\",\"YVFinderSyncStatusKey\":123456}",
        "{\"YVFinderSyncPathKey\":\"/a\",\"YVFinderSyncStatusKey\":}",
        "{\"YVFinderSyncPathKey\":\"/a\",\"YVFinderSyncStatusKey\":2} ",
        "{\"YVFinderSyncPathKey\": \"/a\", \"YVFinderSyncStatusKey\": 2}",
        "{\"YVFinderSyncStatusKey\":2,\"YVFinderSyncPathKey\":\"/a\"}",
        "{\"YVFinderSyncPathKey\":\"/a\"}",
        "{\"YVFinderSyncPathKey\":\"/a",
    };
    for (const auto& text : others) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(FinderSyncTool::readPlainBadgeUpdate(text, path, status));
    }
}

// A batch of badges gives back each path byte for byte with its status, in order; a text that is not made of
// whole badges is refused where the fault lies, after the whole ones before it.
TEST(FinderSyncToolTest, ABatchOfBadgesIsReadAsWritten)
{
    const std::vector<std::pair<std::string, std::uint16_t>> badges = {
        {"/a/file.bin", 2},
        {"", 0},
        {"/say \"hi\"\\ back/slash", 65535},
        {"/tab\tnew\nline 12:34 5 6:", 64},
        {std::string("/nul\0byte", 9), 4096},
        {"/caf\xC3\xA9 e\xCC\x81", 1},
        {std::string(70000, 'x'), 16},
    };
    std::string batch;
    for (const auto& [path, status] : badges)
        FinderSyncTool::appendBadgeRecord(batch, path, status);
    std::vector<std::pair<std::string, std::uint16_t>> read;
    const auto take = [&read](std::string_view path, std::uint16_t status) { read.emplace_back(path, status); };
    EXPECT_TRUE(FinderSyncTool::readBadgeRecords(batch, take));
    EXPECT_EQ(read, badges);
    read.clear();
    EXPECT_TRUE(FinderSyncTool::readBadgeRecords("", take));
    EXPECT_TRUE(read.empty());

    struct Fault
    {
        std::string text;
        std::size_t wholeBefore;
    };
    const std::vector<Fault> faults = {
        {"2 4:/ab", 0},          // shorter than its length
        {"2 2:/a2 3", 1},        // cut short after a whole one
        {"2 2:/a65536 2:/b", 1}, // a status past 16 bits
        {"02 2:/a", 0},          // a leading zero
        {"2 02:/a", 0},
        {"-2 2:/a", 0},
        {"2 -2:/a", 0},
        {"2 x:/a", 0},
        {" 2:/a", 0},       // no status
        {"2 :/a", 0},       // no length
        {"2 2/a", 0},       // no colon
        {"123456 2:/a", 0}, // too many digits
        {"2 12345678901:/a", 0},
    };
    for (const Fault& fault : faults) {
        read.clear();
        EXPECT_FALSE(FinderSyncTool::readBadgeRecords(fault.text, take)) << fault.text;
        EXPECT_EQ(read.size(), fault.wholeBefore) << fault.text;
    }
}

TEST(FinderSyncToolTest, JsonCodecAndProcessRecord)
{
    yvtest::ChannelTestEnvironment environment;
    EXPECT_EQ(FinderSyncTool::stringWithJsonObj(nullptr), "");
    const nlohmann::json object = {{"YVFinderSyncPathKey", "/a"}, {"YVFinderSyncStatusKey", 2}};
    const auto text = FinderSyncTool::stringWithJsonObj(&object);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\n    \"YVFinderSyncPathKey\": \"/a\""), std::string::npos) << *text;
    EXPECT_EQ(FinderSyncTool::objWithJsonString(*text), object);
    const nlohmann::json notUtf8 = std::string("\xff");
    EXPECT_EQ(FinderSyncTool::stringWithJsonObj(&notUtf8), std::nullopt);
    EXPECT_EQ(FinderSyncTool::objWithJsonString(std::string()), std::nullopt);
    EXPECT_EQ(FinderSyncTool::objWithJsonString(std::nullopt), std::nullopt);
    EXPECT_EQ(FinderSyncTool::objWithJsonString("{not json"), std::nullopt);

    EXPECT_EQ(FinderSyncTool::getRecentlyProccessID(), 0);
    ASSERT_TRUE(FinderSyncTool::saveProccessInfo());
    EXPECT_EQ(FinderSyncTool::getRecentlyProccessID(), ::getpid());
    const std::string record = yvtest::readFile(FinderSyncTool::processRecordPath());
    EXPECT_NE(record.find("<key>lastProccessID</key>"), std::string::npos) << record;
    EXPECT_EQ(FinderSyncTool::processRecordPath(), (environment.channelFolder() / "shared.plist").string());
}
