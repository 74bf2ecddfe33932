#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

enum class MqttConnectionState { Disconnected, Connecting, Connected };

// A failure as the MQTT library reports it: its error number and its description.
struct MqttClientError
{
    int code = 0;
    std::string description;
};

using MqttTopicQos = std::pair<std::string, int>;

// What a client reports. Calls arrive on the client's own thread, one at a time; a receiver hands them on
// to where it works (the push session moves them to the main queue).
class MqttClientEvents
{
public:
    virtual ~MqttClientEvents() = default;

    // The attempt that connect() started could not be made: name lookup, TCP or TLS failed.
    virtual void mqttConnectFailed(const MqttClientError& error) = 0;
    // The broker's CONNACK return code (0 accepted) and the library's description of it.
    virtual void mqttConnectAck(int returnCode, const std::string& description) = 0;
    virtual void mqttMessage(const std::string& topic, const std::string& payload) = 0;
    // One SUBACK: the granted topics with their levels (each topic once, in request order) and the failed ones.
    virtual void mqttSubscribeAck(const std::vector<MqttTopicQos>& granted, const std::vector<std::string>& failed) = 0;
    virtual void mqttUnsubscribeAck(const std::vector<std::string>& topics) = 0;
    virtual void mqttPing() = 0;
    virtual void mqttPong() = 0;
    // The connection ended; no error when it was asked for.
    virtual void mqttDisconnected(const std::optional<MqttClientError>& error) = 0;
    virtual void mqttPublished(int messageId) = 0;
    virtual void mqttPublishAcknowledged(int messageId) = 0;
};

// An MQTT 3.1.1 client over TLS for one broker. Safe to call from any thread. One object is one
// connection: there is no automatic reconnect.
class MqttClient
{
public:
    virtual ~MqttClient() = default;

    // Taken into the next connect().
    virtual void setCleanSession(bool clean) = 0;
    virtual void setUsername(std::string username) = 0;
    // None: no password is sent.
    virtual void setPassword(std::optional<std::string> password) = 0;
    // Values below the library's least (5 s) are raised to it.
    virtual void setKeepAlive(std::chrono::seconds keepAlive) = 0;
    // Held weakly; events stop once it is gone.
    virtual void setEvents(std::weak_ptr<MqttClientEvents> events) = 0;

    virtual MqttConnectionState state() const = 0;
    // True when an attempt has started; its outcome follows as events. Returns at once.
    virtual bool connect() = 0;
    // Closes the connection; a disconnection event follows when there was one.
    virtual void disconnect() = 0;
    // One SUBSCRIBE packet per QoS level among the pairs.
    virtual void subscribe(const std::vector<MqttTopicQos>& topics) = 0;
    // One UNSUBSCRIBE packet for all the topics.
    virtual void unsubscribe(const std::vector<std::string>& topics) = 0;

    virtual const std::string& host() const = 0;
    virtual std::uint16_t port() const = 0;
};

// The least keep-alive libmosquitto accepts.
inline constexpr std::chrono::seconds kMqttMinimumKeepAlive{5};

// A libmosquitto client for the broker at host:port over plain TCP with TLS; nothing is sent yet.
// Destroying it disconnects and joins its thread (bounded).
std::unique_ptr<MqttClient> makeMqttClient(std::string clientId, std::string host, std::uint16_t port);

} // namespace platform
