// The push manager against the local drive service's broker over verified TLS.
#include "tests/drive-service/LocalDriveService.h"
#include "tests/session/PushTestSupport.h"
#include "tests/support/TempDir.h"

#include "platform/http/HttpTransport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fstream>

namespace {

using namespace std::chrono_literals;

// Goes into the service's session, the client configuration and the user name, so all three agree.
// The broker log then shows it at the end of 'pemra.KR.100001'.
constexpr const char* kUserIdNo = "100001";
constexpr const char* kIp = "127.0.0.1";

// Threads of this process named as the MQTT client names its connection threads.
int mqttThreads()
{
    int count = 0;
    // The kernel lists one directory per live thread here, and its comm file holds the thread's
    // name. The "." entry has no comm file and ".." leads to the process's own name, so neither
    // adds to the count. A thread that ends during the walk fails to open and is skipped.
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks)) {
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "mqtt-client")
                ++count;
        }
        ::closedir(tasks);
    }
    return count;
}

// Each test gets its own service with a broker, a main queue that runs only while the test pumps
// it, and one recording delegate shared by the managers it makes. Delegate events therefore appear
// only during pumpUntil or pumpFor, while the broker log is read through the control connection
// without pumping. Tests use that difference to look at states before an acknowledgement has been
// handled.
class PushBrokerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        yvtest::LocalDriveServiceOptions options;
        options.dataFolder = temp_ / "service";
        options.broker = true;
        service_ = std::make_unique<yvtest::LocalDriveService>(options);
        service_->control().setSession({{"qevSes", "qev-secret-1"}, {"pemraReLoc", "KR"}, {"userIdNo", kUserIdNo}});
        // These settings let the client accept the broker's certificate. With the default settings
        // the connection is refused, as BrokerNotVouchedForByTheCaIsRefused shows.
        platform::HttpTransport::shared().setSettings(service_->httpSettings());
        platform::MainQueue::setShared(&main_);
    }

    void TearDown() override
    {
        // Managers go first, while the shared main queue and the HTTP settings they may still use
        // are in place.
        managers_.clear();
        platform::MainQueue::setShared(nullptr);
        platform::HttpTransport::shared().setSettings({});
    }

    std::string cookie(const std::string& password = "qev-secret-1") const
    {
        // The region entry supplies the KR in the user name, and QEV_SES carries the password that
        // the broker compares with the session's qevSes.
        return "PEMRA_SES=session-1; QEV_SES=" + password + "; PEMRA_RE_LOC=KR";
    }

    // Builds the user name, key and client id with the manager's own class operations. The key is
    // the same on each call and the address is fixed, so two managers made in one test share a
    // client id.
    YVMQTTManager& makeManager(const std::string& host = "localhost", const std::string& password = "qev-secret-1",
                               std::chrono::seconds keepAlive = YVMqttClientConfig::kDefaultKeepAlive)
    {
        const auto header = cookie(password);
        YVMqttClientConfig config(kUserIdNo, header, kIp, YVMqttClientTypeSync, YVMqttEnvironment1, host,
                                  static_cast<std::uint16_t>(service_->brokerPort()), keepAlive);
        const auto username = YVMQTTManager::makeUsernameWith(1, kUserIdNo, header);
        const auto key = YVMQTTManager::makeClientKey();
        const auto clientId = YVMQTTManager::makeClientIdWith(YVMqttClientTypeSync, key, kIp);
        EXPECT_TRUE(username && clientId);
        // The vector holds pointers, so a reference returned earlier stays valid when a later
        // manager makes the vector grow.
        managers_.push_back(std::make_unique<YVMQTTManager>(*username, *clientId, key, true, "", config));
        managers_.back()->setDelegate(delegate_);
        return *managers_.back();
    }

    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s)
    {
        // Work posted to the main queue runs on the test's thread inside this call, so delegate
        // events are recorded here.
        return main_.runUntil(done, timeout);
    }
    void pumpFor(std::chrono::milliseconds time)
    {
        // The condition never holds, so the queue is pumped for the full time. Tests use this to
        // show that no further event follows.
        main_.runUntil([] { return false; }, time);
    }

    std::vector<std::string> brokerLog(std::size_t after = 0)
    {
        // `after` skips that many lines from the start of the log; 0 asks for all of it.
        return service_->control().get("/broker/log?after=" + std::to_string(after)).at("lines");
    }
    std::size_t brokerLogCount() { return service_->control().get("/broker/log").at("count"); }
    std::vector<std::string> brokerLogWith(const std::string& text, std::size_t after = 0)
    {
        std::vector<std::string> lines;
        for (auto& line : brokerLog(after))
            if (line.find(text) != std::string::npos)
                lines.push_back(line);
        return lines;
    }
    // Waits until the broker has logged `count` lines with `text` after line `after`.
    bool waitForBrokerLog(const std::string& text, std::size_t count, std::size_t after = 0)
    {
        // Fetches the log again on each try and leaves the main queue alone, so acknowledgements
        // stay queued while this waits.
        return yvtest::waitFor([&] { return brokerLogWith(text, after).size() >= count; }, 10s);
    }

    void push(const std::string& topic, const nlohmann::json& payload, int qos = 1)
    {
        service_->control().post("/push", {{"topic", topic}, {"payload", payload}, {"qos", qos}});
    }

    bool connect(YVMQTTManager& manager)
    {
        manager.connect();
        // The delegate is shared, so a "connect" recorded earlier for another manager would
        // satisfy this at once. Clear the delegate before connecting a second one.
        return pumpUntil([&] { return delegate_->has("connect"); });
    }

    // Declared before the service, so it is destroyed after it: the service keeps its data folder
    // in here.
    yvtest::TempDir temp_{"yvpush"};
    std::unique_ptr<yvtest::LocalDriveService> service_;
    platform::PumpedMainQueue main_;
    std::shared_ptr<yvtest::RecordingPushDelegate> delegate_ = std::make_shared<yvtest::RecordingPushDelegate>();
    std::vector<std::unique_ptr<YVMQTTManager>> managers_;
};

TEST_F(PushBrokerTest, WholeCycleOverVerifiedTls)
{
    auto& manager = makeManager();
    ASSERT_TRUE(connect(manager));
    const auto connected = brokerLogWith("New client connected");
    ASSERT_EQ(connected.size(), 1u);
    // The space after the id makes this match the whole id and not just the start of a longer one.
    EXPECT_NE(connected[0].find("as " + manager.clientId() + " "), std::string::npos) << connected[0];
    EXPECT_NE(connected[0].find("u'pemra.KR.100001'"), std::string::npos) << connected[0];
    EXPECT_NE(connected[0].find("c1, k80"), std::string::npos) << connected[0]; // clean session, keep-alive 80

    manager.subscribeWithTopics({"push/files", "push/notices"});
    // Waits for the second topic only; the full event list at the end checks that the first was
    // reported before it.
    ASSERT_TRUE(pumpUntil([&] { return delegate_->has("subscribe:push/notices"); }));
    EXPECT_TRUE(delegate_->has("subscribe:push/files"));
    EXPECT_EQ(manager.subscribedTopics(),
              (std::vector<YVMQTTManager::SubscribedTopic>{{"push/files", YVMqttQosLevelAtLeastOnce, true},
                                                           {"push/notices", YVMqttQosLevelAtLeastOnce, true}}));

    // The action name reaches the delegate as a number: ADDON_NOTI_update_sync gives 10 here, and
    // ADDON_NOTI_zep gives 18 below.
    push("push/files", {{"ownerId", "1"}, {"action", "ADDON_NOTI_update_sync"}, {"target", {"k1"}}});
    ASSERT_TRUE(pumpUntil([&] { return delegate_->has("message:push/files:10"); }));
    // The three numbers differ, so the 4 at the end of the event can only be the code, not the
    // platform or the domain.
    push("push/notices", {{"code", 4}, {"platform", 2}, {"domainId", 3}});
    ASSERT_TRUE(pumpUntil([&] { return delegate_->has("notice:push/notices:4"); }));
    // Not JSON: one log line, no call. A later message shows that the garbage was handled in between.
    push("push/files", "garbage {");
    push("push/files", {{"ownerId", "1"}, {"action", "ADDON_NOTI_zep"}});
    ASSERT_TRUE(pumpUntil([&] { return delegate_->has("message:push/files:18"); }));
    ASSERT_TRUE(yvtest::waitFor([] { return !yvtest::loggedLinesWith("mqtt mapping error: ").empty(); }));
    const auto mapping = yvtest::loggedLinesWith("mqtt mapping error: ");
    EXPECT_NE(mapping.front().find("mqtt mapping error: decodingError"), std::string::npos) << mapping.front();
    EXPECT_EQ(mapping.front().find("<Line:"), std::string::npos) << mapping.front(); // no thread/function prefix
    // The log line names the kind of error but must not repeat the payload.
    EXPECT_EQ(mapping.front().find("garbage"), std::string::npos);

    manager.unsubscribeWithTopics({"push/files", "push/notices"});
    ASSERT_TRUE(pumpUntil([&] { return delegate_->has("unsubscribe:push/notices"); }));
    EXPECT_TRUE(delegate_->has("unsubscribe:push/files"));
    EXPECT_TRUE(manager.subscribedTopics().empty());

    manager.disconnect();
    ASSERT_TRUE(pumpUntil([&] { return delegate_->has("disconnect"); }));
    EXPECT_TRUE(waitForBrokerLog("Client " + manager.clientId() + " disconnected", 1));

    // Comparing the whole list also proves that the garbage payload produced no event and that
    // nothing was reported twice.
    EXPECT_EQ(delegate_->events(),
              (std::vector<std::string>{"connect", "subscribe:push/files", "subscribe:push/notices",
                                        "message:push/files:10", "notice:push/notices:4", "message:push/files:18",
                                        "unsubscribe:push/files", "unsubscribe:push/notices", "disconnect"}));
    EXPECT_TRUE(delegate_->allOnMainQueue());
}

TEST_F(PushBrokerTest, TopicBookkeeping)
{
    auto& manager = makeManager();
    ASSERT_TRUE(connect(manager));
    // "Received SUBSCRIBE" is not part of "Received UNSUBSCRIBE", so the two counts stay apart.
    const auto subscribes = [&] { return brokerLogWith("Received SUBSCRIBE").size(); };
    const auto unsubscribes = [&] { return brokerLogWith("Received UNSUBSCRIBE").size(); };

    // An empty list sends nothing.
    manager.subscribeWithTopics({});
    manager.unsubscribeWithTopics({});
    // A listed topic not yet acknowledged is asked for again and keeps one entry (the acknowledgement
    // waits on the main queue, which is not pumped yet).
    manager.subscribeWithTopics({"a"});
    manager.subscribeWithTopics({"a"});
    // A topic given twice in one call is asked for twice and gets two entries.
    manager.subscribeWithTopics({"b", "b"});
    // Three packets: two for "a" and one holding "b" twice. Waiting on the broker's log leaves the
    // acknowledgements queued, so the entries below are still false.
    ASSERT_TRUE(waitForBrokerLog("Received SUBSCRIBE", 3));
    EXPECT_EQ(manager.subscribedTopics(),
              (std::vector<YVMQTTManager::SubscribedTopic>{{"a", YVMqttQosLevelAtLeastOnce, false},
                                                           {"b", YVMqttQosLevelAtLeastOnce, false},
                                                           {"b", YVMqttQosLevelAtLeastOnce, false}}));
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("subscribe:a") == 2 && delegate_->count("subscribe:b"); }));
    // The broker logs a line per topic in a packet, so the single packet for "b" gives two lines.
    EXPECT_EQ(brokerLogWith("\tb (QoS 1)").size(), 2u);

    // Only acknowledged topics: nothing sent.
    manager.subscribeWithTopics({"a", "b"});
    // The given level for one topic.
    manager.subscribeWithTopic("c", YVMqttQosLevelExactlyOnce);
    manager.subscribeWithTopic("d", YVMqttQosLevelAtMostOnce);
    // Three earlier packets plus one each for "c" and "d" make five. A packet for the acknowledged
    // topics would be a sixth, which the total at the end of the test would show.
    ASSERT_TRUE(waitForBrokerLog("Received SUBSCRIBE", 5));
    EXPECT_EQ(brokerLogWith("\tc (QoS 2)").size(), 1u);
    EXPECT_EQ(brokerLogWith("\td (QoS 0)").size(), 1u);
    EXPECT_EQ(brokerLogWith("\ta (QoS 1)").size(), 2u);
    ASSERT_TRUE(pumpUntil([&] { return delegate_->has("subscribe:d"); }));

    // An unknown topic sends nothing; a known one goes in one packet with the known ones.
    manager.unsubscribeWithTopic("unknown");
    manager.unsubscribeWithTopics({"unknown", "b"});
    ASSERT_TRUE(waitForBrokerLog("Received UNSUBSCRIBE", 1));
    ASSERT_TRUE(pumpUntil([&] { return delegate_->has("unsubscribe:b"); }));
    // Both entries for "b" go with one request and one event.
    EXPECT_EQ(delegate_->count("unsubscribe:b"), 1u);
    EXPECT_EQ(manager.subscribedTopics(),
              (std::vector<YVMQTTManager::SubscribedTopic>{{"a", YVMqttQosLevelAtLeastOnce, true},
                                                           {"c", YVMqttQosLevelExactlyOnce, true},
                                                           {"d", YVMqttQosLevelAtMostOnce, true}}));

    // Disconnecting empties the list at once, before the broker confirms.
    manager.disconnect();
    // Nothing has been pumped since disconnect(), so the list cannot have been emptied by a
    // delegate event.
    EXPECT_TRUE(manager.subscribedTopics().empty());
    ASSERT_TRUE(pumpUntil([&] { return delegate_->has("disconnect"); }));
    EXPECT_EQ(subscribes(), 5u);
    EXPECT_EQ(unsubscribes(), 1u);
    EXPECT_TRUE(delegate_->allOnMainQueue());
}

TEST_F(PushBrokerTest, ConnectWhileConnectingOrConnectedSendsNothing)
{
    auto& manager = makeManager();
    manager.connect();
    manager.connect();
    ASSERT_TRUE(pumpUntil([&] { return delegate_->has("connect"); }));
    manager.connect();
    // Gives an unwanted extra connection time to reach the broker before its log is counted.
    pumpFor(500ms);
    EXPECT_EQ(brokerLogWith("New connection from").size(), 1u);
    EXPECT_EQ(delegate_->events(), std::vector<std::string>{"connect"});
}

TEST_F(PushBrokerTest, UnresolvableHostReportsOnceOnTheMainQueue)
{
    // Names under .invalid are reserved and never resolve, so the failure does not depend on the
    // network.
    auto& manager = makeManager("broker.nowhere.invalid");
    manager.connect();
    EXPECT_TRUE(delegate_->events().empty()); // never inside connect()
    ASSERT_TRUE(pumpUntil([&] { return !delegate_->events().empty(); }));
    pumpFor(300ms);
    EXPECT_EQ(delegate_->events(), std::vector<std::string>{"connect-error:YVMqttConnectError"});
    EXPECT_TRUE(delegate_->allOnMainQueue());

    // With the delegate cleared first, nothing arrives.
    auto& second = makeManager("broker.nowhere.invalid");
    // Drops the first manager's error, so the empty list at the end speaks for the second manager
    // alone.
    delegate_->clear();
    second.connect();
    // Clearing after connect() but before pumping covers a report that is already under way.
    second.setDelegate(nullptr);
    pumpFor(1500ms);
    EXPECT_TRUE(delegate_->events().empty());
}

TEST_F(PushBrokerTest, WrongPasswordIsLoggedThenDisconnects)
{
    auto& manager = makeManager("localhost", "wrong-password");
    manager.connect();
    // The refusal comes after the connection is made, so it shows as a disconnect rather than a
    // connect-error.
    ASSERT_TRUE(pumpUntil([&] { return delegate_->has("disconnect-error") || delegate_->has("disconnect"); }));
    pumpFor(200ms);
    EXPECT_FALSE(delegate_->has("connect"));
    EXPECT_EQ(delegate_->events().size(), 1u);
    ASSERT_TRUE(yvtest::waitFor([] { return !yvtest::loggedLinesWith("mqtt connect error: ").empty(); }));
    const auto line = yvtest::loggedLinesWith("mqtt connect error: ").front();
    EXPECT_EQ(line.find("<Line:"), std::string::npos) << line; // no thread/function prefix
    EXPECT_EQ(line.find("wrong-password"), std::string::npos);
}

TEST_F(PushBrokerTest, BrokerNotVouchedForByTheCaIsRefused)
{
    // The system bundle does not hold the service's test CA.
    platform::HttpTransport::shared().setSettings({});
    auto& manager = makeManager();
    manager.connect();
    ASSERT_TRUE(pumpUntil([&] { return !delegate_->events().empty(); }));
    pumpFor(300ms);
    const auto events = delegate_->events();
    ASSERT_EQ(events.size(), 1u);
    // A failed certificate check may surface while connecting or as a lost connection; either is
    // accepted, but only once.
    EXPECT_TRUE(events[0] == "connect-error:YVMqttConnectError" || events[0] == "disconnect-error") << events[0];
    EXPECT_TRUE(brokerLogWith("New client connected").empty());
    // CONNECT is the packet that carries the user name and password, so its absence shows that
    // neither was sent to the unverified broker.
    EXPECT_TRUE(brokerLogWith("Received CONNECT").empty());
}

TEST_F(PushBrokerTest, PausedBrokerIsLeftWithinTwiceTheWindow)
{
    // With a keep-alive of 5 s, twice the window is 10 s. The check below allows 12 s, and the
    // pump runs up to 15 s so that a late exit fails on the measured time.
    auto& manager = makeManager("localhost", "qev-secret-1", 5s);
    ASSERT_TRUE(connect(manager));
    service_->control().post("/broker", {{"do", "pause"}});
    const auto paused = std::chrono::steady_clock::now();
    ASSERT_TRUE(pumpUntil([&] { return delegate_->has("disconnect") || delegate_->has("disconnect-error"); }, 15s));
    EXPECT_LT(std::chrono::steady_clock::now() - paused, 12s);
    service_->control().post("/broker", {{"do", "resume"}});
    // The manager still exists here, so the connection thread must have ended by itself.
    EXPECT_TRUE(yvtest::waitFor([] { return mqttThreads() == 0; }, 5s));
}

TEST_F(PushBrokerTest, DestroyedManagerLeavesTheBroker)
{
    auto& manager = makeManager();
    ASSERT_TRUE(connect(manager));
    // Copied, because the reference dies with the manager when the list is cleared.
    const std::string clientId = manager.clientId();
    EXPECT_EQ(mqttThreads(), 1);
    managers_.clear();
    // The destructor waits for the connection thread's last step; the detached thread itself is gone a moment
    // later.
    EXPECT_TRUE(yvtest::waitFor([] { return mqttThreads() == 0; }, 5s));
    EXPECT_TRUE(waitForBrokerLog("Client " + clientId + " disconnected", 1));
    // Events still queued for the main queue find no manager.
    pumpFor(200ms);
    // Destruction ends the connection without a "disconnect" event.
    EXPECT_EQ(delegate_->events(), std::vector<std::string>{"connect"});
}

TEST_F(PushBrokerTest, ChangedSessionPasswordIsTakenByTheBroker)
{
    // The broker must check against the session as it is now: the old password fails and the new
    // one connects, without a restart.
    service_->control().setSession({{"qevSes", "qev-secret-2"}});
    auto& refused = makeManager("localhost", "qev-secret-1");
    refused.connect();
    ASSERT_TRUE(pumpUntil([&] { return !delegate_->events().empty(); }));
    EXPECT_FALSE(delegate_->has("connect"));
    delegate_->clear();
    auto& accepted = makeManager("localhost", "qev-secret-2");
    EXPECT_TRUE(connect(accepted));
}

} // namespace
