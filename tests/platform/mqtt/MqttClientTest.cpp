// The platform MQTT client against the local drive service's broker.
#include "platform/mqtt/MqttClient.h"
#include "platform/http/HttpTransport.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

namespace {

using namespace std::chrono_literals;

// Turns each client callback into one line of text, kept in arrival order, so a test can wait for
// an exact string such as "connack:0". Recording and reading both take the mutex, since callbacks
// may arrive while the test is polling.
class RecordingEvents final : public platform::MqttClientEvents
{
public:
    // Returns a copy, so callers can search it without holding the lock while more events are
    // appended.
    std::vector<std::string> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool has(const std::string& event) const
    {
        // One snapshot supplies both iterators. The match is on the whole line, so
        // "disconnected-error" does not satisfy has("disconnected").
        const auto all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }

    void mqttConnectFailed(const platform::MqttClientError&) override { record("connect-failed"); }
    void mqttConnectAck(int returnCode, const std::string&) override
    {
        record("connack:" + std::to_string(returnCode));
    }
    void mqttMessage(const std::string& topic, const std::string& payload) override
    {
        record("message:" + topic + ":" + payload);
    }
    void mqttSubscribeAck(const std::vector<platform::MqttTopicQos>& granted,
                          const std::vector<std::string>& failed) override
    {
        // Granted topics come first, then failed ones, each in the order given: t/one and t/three
        // at level 1 become "suback t/one=1 t/three=1".
        std::string line = "suback";
        for (const auto& [topic, qos] : granted)
            line += " " + topic + "=" + std::to_string(qos);
        for (const auto& topic : failed)
            line += " " + topic + "=failed";
        record(line);
    }
    void mqttUnsubscribeAck(const std::vector<std::string>& topics) override
    {
        std::string line = "unsuback";
        for (const auto& topic : topics)
            line += " " + topic;
        record(line);
    }
    void mqttPing() override { record("ping"); }
    void mqttPong() override { record("pong"); }
    void mqttDisconnected(const std::optional<platform::MqttClientError>& error) override
    {
        record(error ? "disconnected-error" : "disconnected");
    }
    void mqttPublished(int) override { record("published"); }
    void mqttPublishAcknowledged(int) override { record("publish-ack"); }

private:
    void record(std::string event)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

TEST(MqttClient, PingsPongsAndOnePacketPerLevel)
{
    // Declared before the service, so the folder is removed only after the service using it has
    // been destroyed.
    yvtest::TempDir temp("yvmqtt");
    yvtest::LocalDriveServiceOptions options;
    options.dataFolder = temp / "service";
    options.broker = true;
    yvtest::LocalDriveService service(options);
    auto& control = service.control();
    control.setSession({{"qevSes", "secret-q"}, {"pemraReLoc", "JP"}, {"userIdNo", "42"}});
    platform::HttpTransport::shared().setSettings(service.httpSettings());

    auto events = std::make_shared<RecordingEvents>();
    auto client = platform::makeMqttClient("client-1", "localhost", static_cast<std::uint16_t>(service.brokerPort()));
    // The login mirrors the session set above: the user name ends in its pemraReLoc and userIdNo
    // values, and the password equals its qevSes value.
    client->setUsername("pemra.JP.42");
    client->setPassword("secret-q");
    // With 5 s in effect, the 12 s wait for a pong below spans two intervals.
    client->setKeepAlive(1s); // raised to the library's least, 5 s
    client->setEvents(events);
    EXPECT_EQ(client->state(), platform::MqttConnectionState::Disconnected);
    ASSERT_TRUE(client->connect());
    // A second connect is refused once the first has been accepted, whether or not its
    // acknowledgement has arrived.
    EXPECT_FALSE(client->connect());
    ASSERT_TRUE(yvtest::waitFor([&] { return events->has("connack:0"); }));
    EXPECT_EQ(client->state(), platform::MqttConnectionState::Connected);

    // Mixed levels: one SUBSCRIBE per level, each acknowledged with its own topics.
    client->subscribe({{"t/one", 1}, {"t/two", 0}, {"t/three", 1}});
    ASSERT_TRUE(yvtest::waitFor([&] { return events->has("suback t/two=0"); }));
    // Checked without waiting, so the level 1 acknowledgement must be recorded by the time the
    // level 0 one is seen.
    EXPECT_TRUE(events->has("suback t/one=1 t/three=1"));
    control.post("/push", {{"topic", "t/one"}, {"payload", "hello"}, {"qos", 1}});
    ASSERT_TRUE(yvtest::waitFor([&] { return events->has("message:t/one:hello"); }));
    // Levels play no part here: topics subscribed at 1 and 0 share a single acknowledgement.
    client->unsubscribe({"t/one", "t/two"});
    ASSERT_TRUE(yvtest::waitFor([&] { return events->has("unsuback t/one t/two"); }));

    // libmosquitto reports keep-alive pings and their answers only in its debug log.
    ASSERT_TRUE(yvtest::waitFor([&] { return events->has("pong"); }, 12s));
    // Both searches need iterators into the same vector. A missing ping yields end(), which is not
    // less than the pong's position, so the check fails.
    const auto all = events->events();
    EXPECT_LT(std::find(all.begin(), all.end(), "ping"), std::find(all.begin(), all.end(), "pong"));

    client->disconnect();
    ASSERT_TRUE(yvtest::waitFor([&] { return events->has("disconnected"); }));
    EXPECT_EQ(client->state(), platform::MqttConnectionState::Disconnected);
    // The transport is shared beyond this test, so its settings are cleared before the service
    // goes out of scope.
    platform::HttpTransport::shared().setSettings({});
}

} // namespace
