// The session's push topics: the map, the session topics, the sync list in groups, against the local
// drive service's broker where requests must be seen.
#include "app/session/records/YVLoginManager.h"
#include "app/session/records/YVMqttTopicCommit.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/session/PushTestSupport.h"
#include "tests/support/TempDir.h"

#include "platform/http/HttpTransport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;

// Drives the shared login manager and the topic commit functions, first with a client that only
// records the topic lists it is handed, then with a real push client and a local broker. A
// subscription changes the manager's topic map and sends a request through the installed client,
// so the tests look at both sides. The manager is one object for the whole process: both fixtures
// clear it before and after a test, and take their client out before the objects its callbacks use
// are gone.
constexpr const char* kTopicsUserIdNo = "100001";

YVLogin topicsLogin(std::optional<std::string> userIdNo, std::optional<std::string> domainId)
{
    YVLogin login;
    login.setUserIDNo(std::move(userIdNo));
    login.setDomainID(std::move(domainId));
    return login;
}

// Topics are numbered from 0, so syncListTopics(3) gives g0, g1 and g2 with the paths /Team/0 to
// /Team/2. Their last field is 1, while the session topics are expected to have the topicType 0.
std::vector<YVDriveTopic> syncListTopics(std::size_t count, const std::string& prefix = "g")
{
    std::vector<YVDriveTopic> topics;
    for (std::size_t i = 0; i < count; ++i)
        topics.push_back({prefix + std::to_string(i), "/Team/" + std::to_string(i), 2, 1});
    return topics;
}

// The keys come in the map's own order. The tests compare them with sorted lists, so they depend
// on the map iterating by key.
std::vector<std::string> topicKeys(const YVLoginManager::TopicMap& map)
{
    std::vector<std::string> keys;
    for (const auto& entry : map)
        keys.push_back(entry.first);
    return keys;
}

// Records what the map asks of the push client.
struct TopicsRecordingClient
{
    // One inner list per call: the outer size counts the requests, the inner lists show how the
    // topics were grouped.
    std::vector<std::vector<std::string>> subscribed;
    std::vector<std::vector<std::string>> unsubscribed;

    // Both callbacks keep a pointer to this recorder, so it must stay alive and in place until
    // another client is set.
    void install()
    {
        YVLoginManager::defaultManager().setTopicClient(
            {[this](const std::vector<std::string>& topics) { subscribed.push_back(topics); },
             [this](const std::vector<std::string>& topics) { unsubscribed.push_back(topics); }});
    }
};

class LoginManagerTopicsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        manager().clear();
        client_.install();
    }
    void TearDown() override
    {
        // The callbacks point into client_, which is destroyed after TearDown. Removing them first
        // also means that clear() cannot reach the recorder.
        manager().setTopicClient({});
        manager().clear();
    }
    static YVLoginManager& manager() { return YVLoginManager::defaultManager(); }

    TopicsRecordingClient client_;
};

// The child is the second part of the path, however deep the path goes, and a sync type of 0 gives
// none even for a path that has one. No child is nullopt, not an empty string.
TEST(DriveTopicTest, ChildRootNodeName)
{
    const struct
    {
        std::string path;
        std::int64_t syncType;
        std::optional<std::string> expected;
    } cases[] = {
        {"/", 2, std::nullopt},
        {"/Team", 2, std::nullopt},
        {"/Team/Child", 2, "Child"},
        {"/Team/Child/Deeper", 3, "Child"},
        {"/Team/Child/Deeper", 0, std::nullopt},
        {"", 1, std::nullopt},
    };
    for (const auto& c : cases) {
        const YVDriveTopic topic{"t", c.path, c.syncType, 1};
        EXPECT_EQ(topic.getChildRootNodeName(), c.expected) << c.path << " " << c.syncType;
    }
}

// Groups are filled in order and only the last may be short: 2000 items with a limit of 999 give
// 999, 999 and 2. No items, or a limit of 0, give no group at all instead of one empty group.
TEST(MqttTopicCommitTest, GroupsOfAtMostTheLimit)
{
    const auto sizes = [](const std::vector<std::vector<int>>& groups) {
        std::vector<std::size_t> out;
        for (const auto& group : groups)
            out.push_back(group.size());
        return out;
    };
    const struct
    {
        std::size_t count;
        std::size_t limit;
        std::vector<std::size_t> expected;
    } cases[] = {
        {0, 999, {}}, {5, 0, {}}, {999, 999, {999}}, {1000, 999, {999, 1}}, {2000, 999, {999, 999, 2}}, {3, 999, {3}},
    };
    for (const auto& c : cases) {
        std::vector<int> items(c.count);
        // Each item holds its own index, so the ends show that order is kept: with 1000 items the
        // first group starts at 0 and the last one ends at 999.
        for (std::size_t i = 0; i < c.count; ++i)
            items[i] = static_cast<int>(i);
        const auto groups = YVMqttTopicCommit::speratorGroup(items, c.limit);
        EXPECT_EQ(sizes(groups), c.expected) << c.count << "/" << c.limit;
        // Two cases expect no groups, and front() or back() of an empty vector is undefined.
        if (!groups.empty()) {
            EXPECT_EQ(groups.front().front(), 0);
            EXPECT_EQ(groups.back().back(), static_cast<int>(c.count) - 1);
        }
    }
}

// The expected order is the user number, the domain id, then the notice topic, which is
// "drive.mac.did." followed by the domain id. Without a domain both of the latter are missing and
// noticeTopic() is empty.
TEST_F(LoginManagerTopicsTest, SessionTopicsFollowTheLoginRecord)
{
    const struct
    {
        std::optional<std::string> userId;
        std::optional<std::string> domainId;
        std::vector<std::string> expected;
        std::string noticeTopic;
    } cases[] = {
        {kTopicsUserIdNo, "dom7", {kTopicsUserIdNo, "dom7", "drive.mac.did.dom7"}, "drive.mac.did.dom7"},
        {kTopicsUserIdNo, std::nullopt, {kTopicsUserIdNo}, ""},
        {std::nullopt, "dom7", {"dom7", "drive.mac.did.dom7"}, "drive.mac.did.dom7"},
        {std::nullopt, std::nullopt, {}, ""},
    };
    for (const auto& c : cases) {
        // The login and notice topic of the case before must not show in this one. The client from
        // SetUp is not installed again, so the test also relies on clear() leaving it in place.
        manager().clear();
        client_.subscribed.clear();
        manager().setUserInfo(topicsLogin(c.userId, c.domainId));
        manager().subscribeNecessaryTopic();
        // With neither id there must be no request at all, not a request with an empty list.
        if (c.expected.empty()) {
            EXPECT_TRUE(client_.subscribed.empty());
        } else {
            ASSERT_EQ(client_.subscribed.size(), 1u);
            EXPECT_EQ(client_.subscribed.front(), c.expected);
        }
        EXPECT_EQ(manager().noticeTopic(), c.noticeTopic);
        for (const auto& topic : c.expected)
            EXPECT_EQ(manager().getTopicInfo(topic)->topicType, 0);
        // The two ids are stored with different paths: an empty one for the domain, "/" for the
        // user number.
        if (c.domainId) {
            EXPECT_EQ(manager().getTopicInfo(*c.domainId)->tpath, "");
        }
        if (c.userId) {
            EXPECT_EQ(manager().getTopicInfo(*c.userId)->tpath, "/");
        }
    }
}

// The steps build on each other. The map starts with three session topics and g0 to g2, and the
// later checks count on the changes made before them.
TEST_F(LoginManagerTopicsTest, MapOperations)
{
    manager().setUserInfo(topicsLogin(kTopicsUserIdNo, "dom7"));
    manager().subscribeNecessaryTopic();
    YVMqttTopicCommit::subscribeBySyncList(syncListTopics(3));

    // A known topic is replaced by a new record of the same text.
    manager().subscribeTopics({{"g1", "/Other", 3, 1}});
    EXPECT_EQ(manager().getTopicInfo("g1"), (YVDriveTopic{"g1", "/Other", 3, 1}));

    // Paths change only for topics of the map; nothing is subscribed.
    const auto before = client_.subscribed.size();
    YVMqttTopicCommit::updateTopicPath("/Renamed", "g2");
    // Only the path is taken over: the call passes 1 and 0 for the other two fields, but the entry
    // keeps its 2 and 1.
    YVMqttTopicCommit::updateTopicInfo({"g0", "/Moved", 1, 0});
    // An update for a topic that is not in the map must not add it.
    YVMqttTopicCommit::updateTopicPath("/Nowhere", "unknown");
    EXPECT_EQ(manager().getTopicInfo("g2")->tpath, "/Renamed");
    EXPECT_EQ(manager().getTopicInfo("g0"), (YVDriveTopic{"g0", "/Moved", 2, 1}));
    EXPECT_FALSE(manager().getTopicInfo("unknown"));
    EXPECT_EQ(client_.subscribed.size(), before);

    // An empty wanted list drops every sync-list topic and keeps the session topics.
    YVMqttTopicCommit::unSubscribeUnusedTopics({});
    ASSERT_EQ(client_.unsubscribed.size(), 1u);
    // All three go in one request. g1 and g0 are still recognised as sync-list topics after their
    // records were changed above.
    EXPECT_EQ(client_.unsubscribed.front(), (std::vector<std::string>{"g0", "g1", "g2"}));
    EXPECT_EQ(topicKeys(manager().topicMap()),
              (std::vector<std::string>{kTopicsUserIdNo, "dom7", "drive.mac.did.dom7"}));

    // Empty groups ask nothing.
    manager().unsubscribeTopics({{}, {}});
    // The count is still the 1 from the drop above, so neither empty group became a request.
    EXPECT_EQ(client_.unsubscribed.size(), 1u);
}

// Follows a commit in its order: of g0 to g3 the unwanted g0 and g2 are unsubscribed first, then
// the wanted list is subscribed. g1 and g3 are requested again although the map already has them.
TEST_F(LoginManagerTopicsTest, CommitKeepsTheWantedTopics)
{
    YVMqttTopicCommit::subscribeBySyncList(syncListTopics(4));
    const auto wanted = std::vector<YVDriveTopic>{{"g1", "/Team/1", 2, 1}, {"g3", "/Team/3", 2, 1}};
    YVMqttTopicCommit::unSubscribeUnusedTopics(wanted);
    YVMqttTopicCommit::subscribeBySyncList(wanted);
    EXPECT_EQ(client_.unsubscribed, (std::vector<std::vector<std::string>>{{"g0", "g2"}}));
    // back() is the second request; the first one carried all four topics.
    EXPECT_EQ(client_.subscribed.back(), (std::vector<std::string>{"g1", "g3"}));
    EXPECT_EQ(topicKeys(manager().topicMap()), (std::vector<std::string>{"g1", "g3"}));
}

// The sync list reaches the broker in requests of at most 999 topics.
class LoginManagerTopicsBrokerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        yvtest::LocalDriveServiceOptions options;
        options.dataFolder = temp_ / "service";
        options.broker = true;
        service_ = std::make_unique<yvtest::LocalDriveService>(options);
        // The session values recur in the cookie and user number the test connects with, so keep
        // the two in step.
        service_->control().setSession(
            {{"qevSes", "qev-secret-1"}, {"pemraReLoc", "KR"}, {"userIdNo", kTopicsUserIdNo}});
        platform::HttpTransport::shared().setSettings(service_->httpSettings());
        // The test thread runs this queue itself, through runUntil, while it waits for the
        // connection.
        platform::MainQueue::setShared(&main_);
        YVLoginManager::defaultManager().clear();
    }
    // The order matters: the manager's callbacks hold a bare pointer to the client, so they go
    // before client_ is reset, and the client goes before the main queue is taken away.
    void TearDown() override
    {
        YVLoginManager::defaultManager().setTopicClient({});
        YVLoginManager::defaultManager().clear();
        client_.reset();
        platform::MainQueue::setShared(nullptr);
        platform::HttpTransport::shared().setSettings({});
    }

    // Topic lines of every SUBSCRIBE packet the broker logged, one count per packet.
    std::vector<std::size_t> subscribePackets()
    {
        std::vector<std::size_t> packets;
        const std::vector<std::string> lines = service_->control().get("/broker/log").at("lines");
        // Tab-indented lines count only between a "Received SUBSCRIBE" line and the next "Sending
        // SUBACK" line, so those of other packets are left out.
        bool inPacket = false;
        for (const auto& line : lines) {
            if (line.find("Received SUBSCRIBE") != std::string::npos) {
                packets.push_back(0);
                inPacket = true;
            } else if (line.find("Sending SUBACK") != std::string::npos) {
                inPacket = false;
            } else if (inPacket && !line.empty() && line.front() == '\t') {
                // inPacket is set only after a count was pushed, so back() has an element here.
                ++packets.back();
            }
        }
        return packets;
    }

    yvtest::TempDir temp_{"yvtopics"};
    // Declared after temp_ and so destroyed before it: the service's data folder lies inside that
    // directory.
    std::unique_ptr<yvtest::LocalDriveService> service_;
    platform::PumpedMainQueue main_;
    std::shared_ptr<yvtest::RecordingPushDelegate> delegate_ = std::make_shared<yvtest::RecordingPushDelegate>();
    std::unique_ptr<YVMQTTManager> client_;
};

// One topic more than a request may hold is enough to show the split: 1000 topics must arrive as
// 999 and 1.
TEST_F(LoginManagerTopicsBrokerTest, ThousandTopicsGoInTwoRequests)
{
    const std::string cookie = "PEMRA_SES=session-1; QEV_SES=qev-secret-1; PEMRA_RE_LOC=KR";
    YVMqttClientConfig config(kTopicsUserIdNo, cookie, "127.0.0.1", YVMqttClientTypeSync, YVMqttEnvironment1,
                              "localhost", static_cast<std::uint16_t>(service_->brokerPort()));
    const auto key = YVMQTTManager::makeClientKey();
    client_ = std::make_unique<YVMQTTManager>(*YVMQTTManager::makeUsernameWith(1, kTopicsUserIdNo, cookie),
                                              *YVMQTTManager::makeClientIdWith(YVMqttClientTypeSync, key, "127.0.0.1"),
                                              key, true, "", config);
    client_->setDelegate(delegate_);
    client_->connect();
    // The topic client is installed and used only after the delegate has reported the connection.
    ASSERT_TRUE(main_.runUntil([&] { return delegate_->has("connect"); }, 10s));
    // The callbacks borrow the client; client_ keeps the ownership, and TearDown removes the
    // callbacks before it lets go.
    YVMQTTManager* client = client_.get();
    YVLoginManager::defaultManager().setTopicClient(
        {[client](const std::vector<std::string>& topics) { client->subscribeWithTopics(topics); },
         [client](const std::vector<std::string>& topics) { client->unsubscribeWithTopics(topics); }});

    YVMqttTopicCommit::subscribeBySyncList(syncListTopics(1000));
    // The packets show only in the broker's log, which fills while the test runs, so it is read
    // again until two have appeared.
    ASSERT_TRUE(yvtest::waitFor([&] { return subscribePackets().size() >= 2; }, 20s));
    EXPECT_EQ(subscribePackets(), (std::vector<std::size_t>{999, 1}));
    // Exactly the sync list: this test never subscribes the session topics.
    EXPECT_EQ(YVLoginManager::defaultManager().topicMap().size(), 1000u);
}

} // namespace
