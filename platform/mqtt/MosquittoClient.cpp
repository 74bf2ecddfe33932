// The MQTT client on libmosquitto. The connection runs on a thread of its own that this file drives with
// mosquitto_connect and mosquitto_loop, so that it ends with the connection: libmosquitto's own loop
// thread would reconnect by itself.
#include "platform/http/HttpTransport.h"
#include "platform/mqtt/MqttClient.h"

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace platform {

namespace {

// libmosquitto's granted level for a refused subscription.
constexpr int kSubscriptionFailed = 0x80;
// How long one turn of the network loop waits for the socket. Requests of other threads and a stop wake it
// at once (through libmosquitto's own wake-up pipe), so a long turn only spares an idle connection wakeups.
constexpr int kLoopTimeoutMs = 1000;
// The name of each connection's thread.
constexpr const char* kThreadName = "mqtt-client";
// How long destruction waits for the connection's thread to end.
constexpr std::chrono::seconds kJoinBound{5};

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

MqttClientError libraryError(int code)
{
    return MqttClientError{code, mosquitto_strerror(code)};
}

// Everything the connection's thread needs; it keeps this alive while it runs.
struct Core
{
    mosquitto* mosq = nullptr;
    std::string clientId;
    std::string host;
    std::uint16_t port = 0;

    // Guards the state, the settings and the thread's bookkeeping. libmosquitto may call back (its log)
    // inside any request, so no request is made with this mutex held.
    mutable std::mutex mutex;
    std::condition_variable finishedChanged;
    // Serialises the requests made from callers' threads (settings, disconnect, subscribe, unsubscribe).
    std::mutex requestMutex;
    // Guards the receiver alone: the log callback reads it inside requests.
    mutable std::mutex eventsMutex;
    // Guards the topics of the requests in flight.
    std::mutex pendingMutex;
    MqttConnectionState state = MqttConnectionState::Disconnected;
    bool cleanSession = true;
    std::string username;
    std::optional<std::string> password;
    std::chrono::seconds keepAlive{60};
    std::weak_ptr<MqttClientEvents> events;
    // Topics of each request not yet acknowledged, by message id.
    std::map<int, std::vector<std::string>> subscribing;
    std::map<int, std::vector<std::string>> unsubscribing;
    bool threadRunning = false;
    bool disconnectReported = false;
    std::atomic<bool> stopRequested{false};

    ~Core()
    {
        if (mosq)
            mosquitto_destroy(mosq);
    }

    std::shared_ptr<MqttClientEvents> receiver() const
    {
        std::lock_guard lock(eventsMutex);
        return events.lock();
    }

    void setState(MqttConnectionState next)
    {
        std::lock_guard lock(mutex);
        state = next;
    }

    void reportDisconnect(std::optional<MqttClientError> error)
    {
        {
            std::lock_guard lock(mutex);
            state = MqttConnectionState::Disconnected;
            if (disconnectReported)
                return;
            disconnectReported = true;
        }
        if (auto target = receiver())
            target->mqttDisconnected(error);
    }

    // The connection, start to end, on its own thread.
    void run()
    {
        int keepAliveSeconds;
        {
            std::lock_guard lock(mutex);
            keepAliveSeconds = static_cast<int>(keepAlive.count());
        }
        // Blocking: name lookup, TCP and the TLS handshake (peer and host name checked).
        int rc = mosquitto_connect(mosq, host.c_str(), port, keepAliveSeconds);
        if (rc != MOSQ_ERR_SUCCESS) {
            setState(MqttConnectionState::Disconnected);
            if (auto target = receiver())
                target->mqttConnectFailed(libraryError(rc));
        } else {
            if (stopRequested)
                mosquitto_disconnect(mosq);
            // libmosquitto reports the end of the connection through on_disconnect inside the loop.
            while ((rc = mosquitto_loop(mosq, kLoopTimeoutMs, 1)) == MOSQ_ERR_SUCCESS) {
            }
            reportDisconnect(rc == MOSQ_ERR_NO_CONN && stopRequested ? std::nullopt : std::optional(libraryError(rc)));
        }
        std::lock_guard lock(mutex);
        threadRunning = false;
        state = MqttConnectionState::Disconnected;
        finishedChanged.notify_all();
    }

    // Every setting of the next connection, before the thread starts.
    int applySettings()
    {
        bool clean;
        std::string name;
        std::optional<std::string> secret;
        {
            std::lock_guard lock(mutex);
            clean = cleanSession;
            name = username;
            secret = password;
        }
        int rc = mosquitto_reinitialise(mosq, clientId.c_str(), clean, this);
        if (rc != MOSQ_ERR_SUCCESS)
            return rc;
        installCallbacks();
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        // Requests made from other threads wake this thread's loop instead of writing themselves.
        mosquitto_threaded_set(mosq, true);
        rc = mosquitto_username_pw_set(mosq, name.empty() ? nullptr : name.c_str(), secret ? secret->c_str() : nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return rc;
        const auto caBundle = HttpTransport::shared().settings().caBundle;
        if (caBundle.empty())
            rc = mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        else
            rc = mosquitto_tls_set(mosq, caBundle.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return rc;
        // 1 = SSL_VERIFY_PEER; "tlsv1.2" allows TLS 1.2 and later.
        rc = mosquitto_tls_opts_set(mosq, 1, "tlsv1.2", nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return rc;
        return mosquitto_tls_insecure_set(mosq, false);
    }

    static Core& of(void* userdata) { return *static_cast<Core*>(userdata); }

    void installCallbacks()
    {
        mosquitto_connect_callback_set(mosq, [](mosquitto*, void* self, int rc) {
            auto& core = of(self);
            if (rc == 0)
                core.setState(MqttConnectionState::Connected);
            if (auto target = core.receiver())
                target->mqttConnectAck(rc, mosquitto_connack_string(rc));
        });
        mosquitto_disconnect_callback_set(mosq, [](mosquitto*, void* self, int rc) {
            of(self).reportDisconnect(rc == MOSQ_ERR_SUCCESS ? std::nullopt : std::optional(libraryError(rc)));
        });
        mosquitto_message_callback_set(mosq, [](mosquitto*, void* self, const mosquitto_message* message) {
            if (!message || !message->topic)
                return;
            std::string payload;
            if (message->payload && message->payloadlen > 0)
                payload.assign(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
            if (auto target = of(self).receiver())
                target->mqttMessage(message->topic, payload);
        });
        mosquitto_subscribe_callback_set(mosq, [](mosquitto*, void* self, int mid, int count, const int* levels) {
            of(self).subscribeAcknowledged(mid, count, levels);
        });
        mosquitto_unsubscribe_callback_set(mosq, [](mosquitto*, void* self, int mid) {
            auto& core = of(self);
            std::vector<std::string> topics;
            {
                std::lock_guard lock(core.pendingMutex);
                auto it = core.unsubscribing.find(mid);
                if (it == core.unsubscribing.end())
                    return;
                topics = std::move(it->second);
                core.unsubscribing.erase(it);
            }
            if (auto target = core.receiver())
                target->mqttUnsubscribeAck(topics);
        });
        mosquitto_publish_callback_set(mosq, [](mosquitto*, void* self, int mid) {
            if (auto target = of(self).receiver())
                target->mqttPublishAcknowledged(mid);
        });
        // libmosquitto reports pings and pongs only in its debug log.
        mosquitto_log_callback_set(mosq, [](mosquitto*, void* self, int level, const char* line) {
            if (level != MOSQ_LOG_DEBUG || !line)
                return;
            auto target = of(self).receiver();
            if (!target)
                return;
            if (std::strstr(line, "sending PINGREQ"))
                target->mqttPing();
            else if (std::strstr(line, "received PINGRESP"))
                target->mqttPong();
        });
    }

    void subscribeAcknowledged(int mid, int count, const int* levels)
    {
        std::vector<std::string> topics;
        {
            std::lock_guard lock(pendingMutex);
            auto it = subscribing.find(mid);
            if (it == subscribing.end())
                return;
            topics = std::move(it->second);
            subscribing.erase(it);
        }
        std::vector<MqttTopicQos> granted;
        std::vector<std::string> failed;
        const size_t answered = std::min(topics.size(), static_cast<size_t>(std::max(count, 0)));
        for (size_t i = 0; i < answered; ++i) {
            const std::string& topic = topics[i];
            if (levels[i] == kSubscriptionFailed || levels[i] < 0) {
                failed.push_back(topic);
            } else if (std::none_of(granted.begin(), granted.end(),
                                    [&](const MqttTopicQos& entry) { return entry.first == topic; })) {
                granted.emplace_back(topic, levels[i]);
            }
        }
        if (auto target = receiver())
            target->mqttSubscribeAck(granted, failed);
    }
};

class MosquittoClient final : public MqttClient
{
public:
    MosquittoClient(std::string clientId, std::string host, std::uint16_t port) : core_(std::make_shared<Core>())
    {
        initLibrary();
        core_->clientId = std::move(clientId);
        core_->host = std::move(host);
        core_->port = port;
        core_->mosq = mosquitto_new(core_->clientId.c_str(), true, core_.get());
    }

    ~MosquittoClient() override
    {
        {
            std::lock_guard lock(core_->eventsMutex);
            core_->events.reset();
        }
        disconnect();
        std::unique_lock lock(core_->mutex);
        // The thread keeps the core alive; when it is stuck (a name lookup that hangs), it ends alone.
        core_->finishedChanged.wait_for(lock, kJoinBound, [this] { return !core_->threadRunning; });
    }

    void setCleanSession(bool clean) override
    {
        std::lock_guard lock(core_->mutex);
        core_->cleanSession = clean;
    }

    void setUsername(std::string username) override
    {
        std::lock_guard lock(core_->mutex);
        core_->username = std::move(username);
    }

    void setPassword(std::optional<std::string> password) override
    {
        std::lock_guard lock(core_->mutex);
        core_->password = std::move(password);
    }

    void setKeepAlive(std::chrono::seconds keepAlive) override
    {
        std::lock_guard lock(core_->mutex);
        core_->keepAlive = std::max(keepAlive, kMqttMinimumKeepAlive);
    }

    void setEvents(std::weak_ptr<MqttClientEvents> events) override
    {
        std::lock_guard lock(core_->eventsMutex);
        core_->events = std::move(events);
    }

    MqttConnectionState state() const override
    {
        std::lock_guard lock(core_->mutex);
        return core_->state;
    }

    bool connect() override
    {
        if (!core_->mosq)
            return false;
        std::lock_guard request(core_->requestMutex);
        {
            std::lock_guard lock(core_->mutex);
            if (core_->state != MqttConnectionState::Disconnected || core_->threadRunning)
                return false;
        }
        {
            std::lock_guard lock(core_->pendingMutex);
            core_->subscribing.clear();
            core_->unsubscribing.clear();
        }
        if (core_->applySettings() != MOSQ_ERR_SUCCESS)
            return false;
        std::lock_guard lock(core_->mutex);
        core_->state = MqttConnectionState::Connecting;
        core_->threadRunning = true;
        core_->disconnectReported = false;
        core_->stopRequested = false;
        try {
            // Detached: a client may outlive its session for the rest of the process (the login manager keeps
            // its last one until the next connect), and a finished thread nobody joins would keep its stack.
            // The end of the session is awaited through threadRunning instead.
            std::thread([core = core_] {
                pthread_setname_np(pthread_self(), kThreadName);
                core->run();
            }).detach();
        } catch (const std::system_error&) {
            core_->state = MqttConnectionState::Disconnected;
            core_->threadRunning = false;
            return false;
        }
        return true;
    }

    void disconnect() override
    {
        core_->stopRequested = true;
        std::lock_guard request(core_->requestMutex);
        if (core_->mosq)
            mosquitto_disconnect(core_->mosq);
    }

    void subscribe(const std::vector<MqttTopicQos>& topics) override
    {
        // libmosquitto's multi-topic SUBSCRIBE carries one level for all its topics.
        std::vector<int> levels;
        for (const auto& [topic, qos] : topics)
            if (std::find(levels.begin(), levels.end(), qos) == levels.end())
                levels.push_back(qos);
        for (int level : levels) {
            std::vector<std::string> group;
            for (const auto& [topic, qos] : topics)
                if (qos == level)
                    group.push_back(topic);
            std::vector<char*> names;
            for (auto& topic : group)
                names.push_back(topic.data());
            // Held across the request so the acknowledgement finds its topics.
            std::lock_guard request(core_->requestMutex);
            std::lock_guard lock(core_->pendingMutex);
            int mid = 0;
            if (mosquitto_subscribe_multiple(core_->mosq, &mid, static_cast<int>(names.size()), names.data(), level, 0,
                                             nullptr) == MOSQ_ERR_SUCCESS)
                core_->subscribing[mid] = std::move(group);
        }
    }

    void unsubscribe(const std::vector<std::string>& topics) override
    {
        if (topics.empty())
            return;
        std::vector<std::string> copy = topics;
        std::vector<char*> names;
        for (auto& topic : copy)
            names.push_back(topic.data());
        std::lock_guard request(core_->requestMutex);
        std::lock_guard lock(core_->pendingMutex);
        int mid = 0;
        if (mosquitto_unsubscribe_multiple(core_->mosq, &mid, static_cast<int>(names.size()), names.data(), nullptr) ==
            MOSQ_ERR_SUCCESS)
            core_->unsubscribing[mid] = std::move(copy);
    }

    const std::string& host() const override { return core_->host; }
    std::uint16_t port() const override { return core_->port; }

private:
    std::shared_ptr<Core> core_;
};

} // namespace

std::unique_ptr<MqttClient> makeMqttClient(std::string clientId, std::string host, std::uint16_t port)
{
    return std::make_unique<MosquittoClient>(std::move(clientId), std::move(host), port);
}

} // namespace platform
