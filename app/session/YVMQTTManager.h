#pragma once

// The application's connection to the push broker: one manager per connect attempt. It sets every
// connection parameter of its MQTT client (always a clean session, TLS on, the password from the
// "QEV_SES" cookie entry), keeps the list of topics it asked for, ends a connection whose broker stops
// answering pings, reads every payload into a push record, and reports to its delegate. It never publishes
// and never reconnects by itself.
//
// Threads: the operations may be called from any thread but the "YVMqttClient" queue, which alone touches
// the topic list. Client events move to the main queue, where every delegate call is made. The delegate
// is held weakly; once setDelegate(nullptr) has returned, no delegate call runs or starts.

#include "app/session/YVMqttClientConfig.h"
#include "app/session/YVMqttTypes.h"
#include "app/session/records/YVMQTTManagerDelegate.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Clock;
class MqttClient;
} // namespace platform

class YVMQTTManager
{
public:
    // The domain of the disconnection error that follows a connect the broker refused (a wrong password):
    // unlike a broker out of reach, trying again will not help.
    static constexpr const char* kConnectRefusedDomain = "mqtt connect refused";

    // One entry of the topic list: acknowledged (isSubscribing) once the broker granted it.
    struct SubscribedTopic
    {
        std::string topic;
        YVMqttQosLevel qos = YVMqttQosLevelAtLeastOnce;
        bool isSubscribing = false;

        bool operator==(const SubscribedTopic&) const = default;
    };

    // `isCleanSession` and `tagString` are not consulted: the session is always clean.
    YVMQTTManager(std::string username, std::string clientId, std::string clientKey, bool isCleanSession,
                  std::string tagString, YVMqttClientConfig config);
    // The same over a client made by the caller, and with the clock of the pong watchdog.
    YVMQTTManager(std::string username, std::string clientId, std::string clientKey, YVMqttClientConfig config,
                  std::unique_ptr<platform::MqttClient> client, platform::Clock& clock);
    // Disconnects the client and waits (bounded) for its thread to end.
    ~YVMQTTManager();
    YVMQTTManager(const YVMQTTManager&) = delete;
    YVMQTTManager& operator=(const YVMQTTManager&) = delete;

    std::shared_ptr<YVMQTTManagerDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<YVMQTTManagerDelegate>& delegate);
    // These only read and write their field; the connection keeps what it was made with.
    std::string clientId() const;
    void setClientId(std::string clientId);
    std::string username() const;
    void setUsername(std::string username);
    std::string mqttClientKey() const;
    void setMqttClientKey(std::string clientKey);
    const YVMqttClientConfig& config() const;

    void connect();
    void disconnect();
    void subscribeWithTopic(const std::string& topic, YVMqttQosLevel qos);
    // Every topic at QoS 1.
    void subscribeWithTopics(const std::vector<std::string>& topics);
    void unsubscribeWithTopic(const std::string& topic);
    void unsubscribeWithTopics(const std::vector<std::string>& topics);

    // A copy of the topic list.
    std::vector<SubscribedTopic> subscribedTopics() const;

    // The push login's user name: "pemra.<loc>.<domainId>" for a flag other than 0, else "qob.<loc>.<domainId>"
    // when loc begins with "de" and "qob.<domainId>" otherwise; loc is the cookie's "PEMRA_RE_LOC" entry.
    // None when the domain id or the cookie is empty or the entry is missing.
    static std::optional<std::string> makeUsernameWith(std::int64_t flag, std::string_view domainId,
                                                       std::string_view cookie);
    // This installation's key: the machine UUID, or a new random UUID when it cannot be read.
    static std::string makeClientKey();
    // "driveMacMount-<key>:<ip>" for type 1, "driveMacSync-<key>:<ip>" otherwise; none for an empty IP.
    static std::optional<std::string> makeClientIdWith(YVMqttClientType type, std::string_view clientKey,
                                                       std::string_view ip);
    // The machine UUID without hyphens, or none.
    static std::optional<std::string> getDeviceUUID();
    // The value of the cookie entry `name`: the first ";"-separated piece (trimmed of spaces) whose text
    // before its first "=" is exactly `name`, with every backslash-quote pair removed. Pieces without
    // "=" never match.
    static std::optional<std::string> find(std::string_view name, std::string_view cookie);

    static std::string cookieSeparator() { return ";"; }
    static std::string pemraLocation() { return "PEMRA_RE_LOC"; }
    static std::string pemraPrefix() { return "pemra.%@.%@"; }
    static std::string qobPrefix() { return "qob.%@.%@"; }
    static std::string qobShortPrefix() { return "qob.%@"; }

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};
