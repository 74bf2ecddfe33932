// The push manager over a scripted client, for what the local broker never sends: acknowledgements that
// name topics without an entry, refused subscriptions, and a client that cannot start a connection.
#include "tests/session/PushTestSupport.h"

#include "platform/mqtt/MqttClient.h"
#include "platform/time/Clock.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Records what the manager asks of it and sends no events of its own. The manager owns the client
// through a unique_ptr, so the record lives in Shared, to which the test keeps a second handle.
class ScriptedMqttClient final : public platform::MqttClient
{
public:
    struct Shared
    {
        std::vector<std::vector<platform::MqttTopicQos>> subscribes;
        std::vector<std::vector<std::string>> unsubscribes;
        // Held weakly, so recording it does not prolong the receiver's life; events() in the
        // fixture gives null once the receiver is gone.
        std::weak_ptr<platform::MqttClientEvents> events;
        // False makes connect() return false and leave the state as it was.
        bool connectStarts = true;
        int disconnects = 0;
        platform::MqttConnectionState state = platform::MqttConnectionState::Disconnected;
    };

    explicit ScriptedMqttClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    void setCleanSession(bool) override {}
    void setUsername(std::string) override {}
    void setPassword(std::optional<std::string>) override {}
    void setKeepAlive(std::chrono::seconds) override {}
    void setEvents(std::weak_ptr<platform::MqttClientEvents> events) override { shared_->events = std::move(events); }
    platform::MqttConnectionState state() const override { return shared_->state; }
    // Gets to Connecting at most; a test that needs Connected writes it into Shared itself.
    bool connect() override
    {
        if (shared_->connectStarts)
            shared_->state = platform::MqttConnectionState::Connecting;
        return shared_->connectStarts;
    }
    // Counts the request and no more: the state stays and no event follows.
    void disconnect() override { ++shared_->disconnects; }
    void subscribe(const std::vector<platform::MqttTopicQos>& topics) override
    {
        shared_->subscribes.push_back(topics);
    }
    void unsubscribe(const std::vector<std::string>& topics) override { shared_->unsubscribes.push_back(topics); }
    const std::string& host() const override { return host_; }
    std::uint16_t port() const override { return 443; }

private:
    std::shared_ptr<Shared> shared_;
    std::string host_ = "broker.example";
};

class PushScriptedTest : public testing::Test
{
protected:
    void SetUp() override { platform::MainQueue::setShared(&main_); }
    void TearDown() override
    {
        // The manager goes while the pumped queue is still the shared one; unsetting the queue
        // first would leave the manager's destruction without it.
        manager_.reset();
        platform::MainQueue::setShared(nullptr);
    }

    std::shared_ptr<platform::MqttClientEvents> events() const { return client_->events.lock(); }

    platform::PumpedMainQueue main_;
    platform::ManualClock clock_;
    std::shared_ptr<ScriptedMqttClient::Shared> client_ = std::make_shared<ScriptedMqttClient::Shared>();
    std::shared_ptr<yvtest::RecordingPushDelegate> delegate_ = std::make_shared<yvtest::RecordingPushDelegate>();
    // Uses client_, clock_ and delegate_, so it has to be declared after them: members are
    // initialised in declaration order. That happens when the fixture is constructed, before SetUp
    // sets the shared queue.
    std::unique_ptr<YVMQTTManager> manager_ = [this] {
        YVMqttClientConfig config("1", "QEV_SES=q", "10.0.0.1", YVMqttClientTypeSync, YVMqttEnvironment1,
                                  "broker.example", 443);
        auto manager = std::make_unique<YVMQTTManager>("u", "id", "key", config,
                                                       std::make_unique<ScriptedMqttClient>(client_), clock_);
        manager->setDelegate(delegate_);
        return manager;
    }();
};

TEST_F(PushScriptedTest, AcknowledgementsTheBrokerNeverSends)
{
    // A granted topic without an entry still reaches the delegate.
    events()->mqttSubscribeAck({{"stranger", 1}}, {});
    // Delegate calls wait in the main queue, so the delegate's record is read after a pump.
    main_.runPending();
    EXPECT_EQ(delegate_->events(), std::vector<std::string>{"subscribe:stranger"});
    EXPECT_TRUE(manager_->subscribedTopics().empty());

    // A failed topic: the delegate hears of it with an error, the entry stays unacknowledged.
    manager_->subscribeWithTopics({"refused"});
    events()->mqttSubscribeAck({}, {"refused"});
    main_.runPending();
    EXPECT_EQ(delegate_->events(), (std::vector<std::string>{"subscribe:stranger", "subscribe-error:refused"}));
    EXPECT_EQ(manager_->subscribedTopics(),
              (std::vector<YVMQTTManager::SubscribedTopic>{{"refused", YVMqttQosLevelAtLeastOnce, false}}));

    // Asked for again later, it is requested again and keeps one entry.
    manager_->subscribeWithTopics({"refused"});
    // Element 0 is the request made before the refusal, element 1 the repeat.
    ASSERT_EQ(client_->subscribes.size(), 2u);
    EXPECT_EQ(client_->subscribes[1], (std::vector<platform::MqttTopicQos>{{"refused", 1}}));
    EXPECT_EQ(manager_->subscribedTopics().size(), 1u);

    // An unsubscribe acknowledgement removes every entry of its topics.
    manager_->subscribeWithTopics({"twice", "twice"});
    // Names the doubled topic and the refused one still listed from above, so one acknowledgement
    // empties the list, and the delegate hears of the doubled topic once.
    events()->mqttUnsubscribeAck({"twice", "refused"});
    main_.runPending();
    EXPECT_TRUE(manager_->subscribedTopics().empty());
    EXPECT_EQ(delegate_->count("unsubscribe:twice"), 1u);
    EXPECT_TRUE(delegate_->allOnMainQueue());
}

TEST_F(PushScriptedTest, ConnectThatCannotStartIsReportedLater)
{
    client_->connectStarts = false;
    manager_->connect();
    EXPECT_TRUE(delegate_->events().empty());
    main_.runPending();
    EXPECT_EQ(delegate_->events(), std::vector<std::string>{"connect-error:YVMqttConnectError"});

    // Cleared first: nothing.
    delegate_->clear();
    manager_->connect();
    // The failure report is still waiting in the queue here; clearing the delegate before the pump
    // silences it.
    manager_->setDelegate(nullptr);
    main_.runPending();
    EXPECT_TRUE(delegate_->events().empty());
}

TEST_F(PushScriptedTest, ConnectWhileConnectingAsksNothing)
{
    client_->state = platform::MqttConnectionState::Connected;
    // Were the client asked to connect, it would refuse and a connect-error would reach the
    // delegate; silence therefore shows that it was not asked.
    client_->connectStarts = false;
    manager_->connect();
    main_.runPending();
    EXPECT_TRUE(delegate_->events().empty());
}

TEST_F(PushScriptedTest, PongWatchdogDisconnectsOnTheManagersClock)
{
    events()->mqttPing();
    main_.runPending();
    clock_.advance(30s);
    events()->mqttPong();
    main_.runPending();
    EXPECT_EQ(client_->disconnects, 0);

    clock_.advance(10s);
    // This ping comes at 40 s and stays unanswered. At 119 s the window of 80 s is one second
    // short; at 120 s it is full and the one disconnect follows.
    events()->mqttPing();
    main_.runPending();
    clock_.advance(79s);
    main_.runPending();
    EXPECT_EQ(client_->disconnects, 0);
    clock_.advance(1s);
    main_.runPending();
    EXPECT_EQ(client_->disconnects, 1);
    EXPECT_TRUE(delegate_->events().empty());
}

} // namespace
