/*
 * Turns the callbacks of an MQTT client into state that a test can poll. The callbacks write a
 * connected flag, a subscribed flag and the message list under one mutex, and the test reads
 * copies under the same mutex. Call start() before relying on messages(), because it is what
 * connects and subscribes.
 */
#pragma once

// A subscriber of the service's broker for tests: connects as a session user, subscribes every topic and
// keeps each message that arrives, as (topic, JSON payload).

#include "platform/mqtt/MqttClient.h"
#include "tests/support/TempDir.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace yvtest {

class PushSubscriber
{
public:
    using Message = std::pair<std::string, nlohmann::json>;

    // The transport must trust the service's CA (HttpTransport settings) before the connect.
    PushSubscriber(int brokerPort, const std::string& user, const std::string& password)
        : client_(platform::makeMqttClient("test-subscriber", "localhost", static_cast<std::uint16_t>(brokerPort)))
    {
        // Credentials and the event receiver are set here, before start() connects, so the connect
        // acknowledgement already finds its receiver.
        client_->setUsername(user);
        client_->setPassword(password);
        client_->setEvents(events_);
    }
    ~PushSubscriber() { client_->disconnect(); }
    PushSubscriber(const PushSubscriber&) = delete;
    PushSubscriber& operator=(const PushSubscriber&) = delete;

    // Connects and subscribes "#"; false when either did not happen within the bound.
    bool start()
    {
        // Subscribing waits for the broker's acknowledgement, not just for connect() to return
        // true. A refused login leaves the flag false, so the wait runs out and start() returns
        // false.
        if (!client_->connect() || !waitFor([&] { return events_->connected(); }))
            return false;
        client_->subscribe({{"#", 1}});
        return waitFor([&] { return events_->subscribed(); });
    }
    std::vector<Message> messages() const { return events_->messages(); }

private:
    class Events final : public platform::MqttClientEvents
    {
    public:
        bool connected() const
        {
            std::lock_guard lock(mutex_);
            return connected_;
        }
        bool subscribed() const
        {
            std::lock_guard lock(mutex_);
            return subscribed_;
        }
        std::vector<Message> messages() const
        {
            std::lock_guard lock(mutex_);
            return messages_;
        }

        void mqttConnectFailed(const platform::MqttClientError&) override {}
        void mqttConnectAck(int code, const std::string&) override
        {
            std::lock_guard lock(mutex_);
            // In MQTT, 0 is the accepting code and other codes are refusals. A later disconnect
            // does not reset the flag.
            connected_ = code == 0;
        }
        void mqttMessage(const std::string& topic, const std::string& payload) override
        {
            // With exceptions off, a payload that is not JSON becomes a discarded value and is
            // still stored, so the message count stays right. Parsing comes before the lock so
            // that readers do not wait for it.
            auto json = nlohmann::json::parse(payload, nullptr, false);
            std::lock_guard lock(mutex_);
            messages_.emplace_back(topic, std::move(json));
        }
        void mqttSubscribeAck(const std::vector<platform::MqttTopicQos>& granted,
                              const std::vector<std::string>&) override
        {
            std::lock_guard lock(mutex_);
            // An acknowledgement that grants no topic leaves this false, which makes start() fail.
            subscribed_ = !granted.empty();
        }
        void mqttUnsubscribeAck(const std::vector<std::string>&) override {}
        void mqttPing() override {}
        void mqttPong() override {}
        void mqttDisconnected(const std::optional<platform::MqttClientError>&) override {}
        void mqttPublished(int) override {}
        void mqttPublishAcknowledged(int) override {}

    private:
        mutable std::mutex mutex_;
        bool connected_ = false;
        bool subscribed_ = false;
        std::vector<Message> messages_;
    };

    // Declared before client_, so it is built first and destroyed after the client.
    std::shared_ptr<Events> events_ = std::make_shared<Events>();
    std::unique_ptr<platform::MqttClient> client_;
};

} // namespace yvtest
