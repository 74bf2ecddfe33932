/*
 * Keeps one push connection over an MQTT client and tells a weakly held delegate what happens on
 * it. Requests go from the manager straight to the client on the caller's thread; the client's
 * events come back through Impl, which posts them to the main queue and calls the delegate there.
 * The topic list links the two directions: a request adds entries, the broker's acknowledgements
 * mark or remove them, and it is touched only on its own queue. The constructor finishes the
 * wiring before any event can arrive, and the destructor cuts off the delegate before it destroys
 * the client. The class operations build the broker credentials from the session cookie and the
 * device's identity.
 */
#include "app/session/YVMQTTManager.h"

#include "app/foundation/YVDevice.h"
#include "app/logging/YVLog.h"
#include "app/logging/YVLogRecord.h"
#include "app/session/YVMqttConnectError.h"
#include "app/session/YVMqttMessage.h"
#include "app/session/YVMqttNoticeMessage.h"
#include "app/session/YVMqttPongWatchdog.h"
#include "platform/core/MainQueue.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/TimedMutex.h"
#include "platform/mqtt/MqttClient.h"
#include "platform/time/Clock.h"

#include <algorithm>
#include <mutex>

namespace {

// Cookie entry whose value the constructor gives the client as the MQTT password.
constexpr const char* kPasswordEntry = "QEV_SES";
// How long setDelegate(nullptr) waits for a delegate call that is running on another thread.
constexpr std::chrono::seconds kDelegateCallBound{5};
// A subscription the broker refused (its SUBACK return code).
constexpr const char* kSubscribeRefusedDomain = "mqtt subscription refused";
// The client passes only the names of refused topics, so every refusal is reported with this one
// code, 128 in decimal.
constexpr std::int64_t kSubscribeRefusedCode = 0x80;

// The push client's log lines are plain texts, without the thread, function and line prefix.
void logPlain(YVLogLevel level, const std::string& text)
{
    const char* category = YVLogCategoryName(YVLogCategoryMqttMessage);
    YVLogRecord::shared().addVantorLog(text, static_cast<std::uint64_t>(level), category);
    YVLogToLocal(static_cast<int>(level), category, text);
}

bool contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

YVError clientError(const platform::MqttClientError& error)
{
    return YVError::errorWithDomain("YVMqttClientError", error.code, error.description);
}

} // namespace

// Held by shared_ptr, since work posted to the main queue may run after the manager is gone and
// finds this object through a weak pointer. Each group of state has its own guard: a mutex for the
// strings, one for resetting the client, one for the delegate and owner, and a queue for the topic
// list.
struct YVMQTTManager::Impl final : platform::MqttClientEvents, std::enable_shared_from_this<Impl>
{
    // Only stores its arguments. The watchdog callback and the client's events need a pointer to
    // the shared object, which exists only after make_shared returns, so the manager's constructor
    // adds them.
    Impl(std::string user, std::string id, std::string key, YVMqttClientConfig settings,
         std::unique_ptr<platform::MqttClient> mqttClient, platform::Clock& clock)
        : username(std::move(user)), clientId(std::move(id)), mqttClientKey(std::move(key)),
          config(std::move(settings)), client(std::move(mqttClient)), clock(clock),
          updateQueue(platform::DispatchQueue::create("YVMqttClient"))
    {
    }

    // ---- fields --------------------------------------------------------------------------------

    mutable std::mutex fieldsMutex;
    // The constructor hands the client its user name once; the setters change only these copies,
    // under fieldsMutex.
    std::string username;
    std::string clientId;
    std::string mqttClientKey;
    const YVMqttClientConfig config;
    // Reset (under clientMutex) when the manager goes; main-queue work may still run then.
    std::mutex clientMutex;
    // The manager's requests use this pointer without clientMutex, so they must not overlap the
    // manager's destruction. Work that can outlive the manager has to go through
    // disconnectClient().
    std::unique_ptr<platform::MqttClient> client;
    platform::Clock& clock;

    // The blocks run here only read or change the list. Delegate calls and client requests stay
    // outside them, so a delegate may subscribe or read the list from within its callback.
    platform::DispatchQueuePtr updateQueue;
    // Only on updateQueue.
    std::vector<SubscribedTopic> subscribedTopics;

    // Only on the main queue.
    std::unique_ptr<YVMqttPongWatchdog> watchdog;
    // The broker answered the connect with a refusal (main queue only): the disconnection that follows says so.
    bool connectRefused = false;

    void disconnectClient()
    {
        // The lock is kept through the disconnect, so the destructor cannot take the client away
        // halfway; if it has already done so, there is nothing to disconnect.
        std::lock_guard lock(clientMutex);
        if (client)
            client->disconnect();
    }

    mutable std::mutex delegateMutex;
    std::weak_ptr<YVMQTTManagerDelegate> delegate;
    // Passed to the delegate as the manager; null once the destructor has begun, and from then on
    // callDelegate() calls nobody.
    YVMQTTManager* owner = nullptr;
    // Held while a delegate call runs, so that clearing the delegate can wait for it to end.
    platform::RecursiveTimedMutex callGate;

    // ---- delegate calls ------------------------------------------------------------------------

    template <class Call> void callDelegate(Call&& call)
    {
        // The gate is taken before the pointers are read. In the other order, a call could pick up
        // the old delegate, wait at the gate, and run after setDelegate() had already returned.
        std::lock_guard gate(callGate);
        std::shared_ptr<YVMQTTManagerDelegate> target;
        YVMQTTManager* manager;
        {
            // Released before the call, so the delegate can itself use delegate() or
            // setDelegate(). The shared pointer taken here keeps the delegate alive until its call
            // ends.
            std::lock_guard lock(delegateMutex);
            target = delegate.lock();
            manager = owner;
        }
        if (target && manager)
            call(*target, *manager);
    }

    bool hasDelegate() const
    {
        std::lock_guard lock(delegateMutex);
        return owner && !delegate.expired();
    }

    void setDelegate(const std::shared_ptr<YVMQTTManagerDelegate>& next)
    {
        {
            // The lock must end before the wait: a running callDelegate() holds the gate and may
            // still need delegateMutex, so keeping it here would block both threads until the time
            // bound.
            std::lock_guard lock(delegateMutex);
            delegate = next;
        }
        waitForRunningCall();
    }

    void detachOwner()
    {
        {
            std::lock_guard lock(delegateMutex);
            owner = nullptr;
        }
        waitForRunningCall();
    }

    // A call that read the old delegate holds the gate until it ends; inside a call (same thread) this
    // returns at once.
    void waitForRunningCall()
    {
        // Getting the gate is the whole wait, so it is given back at once. This runs for every
        // setDelegate(), whatever the new value, and for the destructor; after 5 s it logs a
        // warning and goes on instead of hanging.
        if (callGate.try_lock_for(kDelegateCallBound))
            callGate.unlock();
        else
            YVLogWarn(YVLogCategoryMqttMessage, "a push delegate call still runs after {} s",
                      kDelegateCallBound.count());
    }

    // ---- client events, moved to the main queue ------------------------------------------------

    template <class Handler> void onMain(Handler&& handler)
    {
        // The weak pointer lets queued work lapse once this object is gone. A handler that does
        // run holds a strong reference, but the manager may have been destroyed by then, so it
        // must expect a null owner and client.
        std::weak_ptr<Impl> weak = weak_from_this();
        platform::MainQueue::shared().post([weak, handler = std::forward<Handler>(handler)]() mutable {
            if (auto self = weak.lock())
                handler(*self);
        });
    }

    void mqttConnectFailed(const platform::MqttClientError& error) override
    {
        onMain([error](Impl& self) { self.reportConnectFailure(error.description); });
    }

    // Serves both the client's failure event and a connect() that could not start, so the delegate
    // gets the same form of error: the one made for this host and port, rebuilt with the reason
    // added.
    void reportConnectFailure(const std::string& reason)
    {
        YVError error = YVMqttConnectError{config.host(), config.port()}.error();
        error = YVError::errorWithDomain(error.domain, error.code, error.localizedDescription(), reason);
        callDelegate(
            [&](YVMQTTManagerDelegate& target, YVMQTTManager& manager) { target.mqttDidConnectWith(manager, error); });
    }

    void mqttConnectAck(int returnCode, const std::string& description) override
    {
        onMain([returnCode, description](Impl& self) {
            if (returnCode != 0) {
                // The broker closes the connection after a refusal; the disconnection reaches the delegate.
                logPlain(YVLogLevel::Error, "mqtt connect error: " + description);
                // The delegate hears nothing yet. mqttDisconnected() reads this flag and reports
                // the refusal, so a refused connect gives one callback, not two.
                self.connectRefused = true;
                return;
            }
            self.callDelegate([](YVMQTTManagerDelegate& target, YVMQTTManager& manager) {
                target.mqttDidConnectWith(manager, std::nullopt);
            });
        });
    }

    void mqttMessage(const std::string& topic, const std::string& payload) override
    {
        onMain([topic, payload](Impl& self) { self.receive(topic, payload); });
    }

    void receive(const std::string& topic, const std::string& payload)
    {
        try {
            // The order decides: a payload is tried as a notice only when it does not decode as a
            // message, so one that fits both counts as a message. If neither fits, only the
            // notice's error is logged.
            auto message = YVMqttMessage::decode(payload);
            if (message) {
                callDelegate([&](YVMQTTManagerDelegate& target, YVMQTTManager& manager) {
                    target.mqttDidReceive(manager, *message, topic);
                });
                return;
            }
            auto notice = YVMqttNoticeMessage::decode(payload);
            if (notice) {
                callDelegate([&](YVMQTTManagerDelegate& target, YVMQTTManager& manager) {
                    target.mqttDidReceiveNotice(manager, *notice, topic);
                });
                return;
            }
            logPlain(YVLogLevel::Error, "mqtt mapping error: " + notice.error().description());
        } catch (const std::exception& failure) {
            // The delegate calls run inside the try as well, so a standard exception thrown by the
            // delegate ends here as a log line.
            logPlain(YVLogLevel::Error, std::string("mqtt Unknow Exception: ") + failure.what());
        }
    }

    void mqttSubscribeAck(const std::vector<platform::MqttTopicQos>& granted,
                          const std::vector<std::string>& failed) override
    {
        // Failed topics stay unacknowledged, so a later subscribe asks for them again; the delegate hears of
        // each, so it does not count on messages that will never come.
        std::vector<std::string> topics;
        // The granted QoS is dropped; the list keeps the level that was asked for.
        for (const auto& [topic, qos] : granted)
            topics.push_back(topic);
        onMain([topics, failed](Impl& self) {
            // The list is updated before the delegate is told, so a delegate that reads
            // subscribedTopics() in its callback finds the topic acknowledged.
            self.updateQueue->sync([&] {
                // Despite its name, isSubscribing turns true on the broker's acknowledgement, and
                // subscribe() then skips the topic. A topic no longer listed, as after
                // disconnect(), changes nothing here but is still reported.
                for (auto& entry : self.subscribedTopics)
                    if (contains(topics, entry.topic))
                        entry.isSubscribing = true;
            });
            for (const auto& topic : topics)
                self.callDelegate([&](YVMQTTManagerDelegate& target, YVMQTTManager& manager) {
                    target.mqttDidSubscribe(manager, topic, std::nullopt);
                });
            for (const auto& topic : failed)
                self.callDelegate([&](YVMQTTManagerDelegate& target, YVMQTTManager& manager) {
                    target.mqttDidSubscribe(manager, topic,
                                            YVError::errorWithDomain(kSubscribeRefusedDomain, kSubscribeRefusedCode));
                });
        });
    }

    void mqttUnsubscribeAck(const std::vector<std::string>& topics) override
    {
        onMain([topics](Impl& self) {
            // Entries leave the list on the broker's acknowledgement, not on the request. Until
            // then subscribe() still takes an acknowledged topic as subscribed and does not ask
            // for it again.
            self.updateQueue->sync([&] {
                std::erase_if(self.subscribedTopics,
                              [&](const SubscribedTopic& entry) { return contains(topics, entry.topic); });
            });
            for (const auto& topic : topics)
                self.callDelegate([&](YVMQTTManagerDelegate& target, YVMQTTManager& manager) {
                    target.mqttDidUnsubscribe(manager, topic, std::nullopt);
                });
        });
    }

    void mqttPing() override
    {
        // No null check is needed: the constructor creates the watchdog before it registers for
        // events.
        onMain([](Impl& self) { self.watchdog->ping(); });
    }

    void mqttPong() override
    {
        onMain([](Impl& self) { self.watchdog->pong(); });
    }

    void mqttDisconnected(const std::optional<platform::MqttClientError>& error) override
    {
        onMain([error](Impl& self) {
            // Stays empty when the connection ends without a refusal or an error. A refusal takes
            // precedence over the client's own error but borrows its code and text, or 0 and
            // "refused" when there is none.
            std::optional<YVError> reported;
            if (self.connectRefused)
                reported = YVError::errorWithDomain(YVMQTTManager::kConnectRefusedDomain, error ? error->code : 0,
                                                    error ? error->description : std::string("refused"));
            else if (error)
                reported = clientError(*error);
            // Cleared before the delegate is called, so a later disconnection is not reported as a
            // refusal too.
            self.connectRefused = false;
            self.callDelegate([&](YVMQTTManagerDelegate& target, YVMQTTManager& manager) {
                target.mqttDidDisconnectWith(manager, reported);
            });
        });
    }

    void mqttPublished(int messageId) override
    {
        onMain([messageId](Impl&) {
            logPlain(YVLogLevel::Info, "mqtt did publish message " + std::to_string(messageId));
        });
    }

    void mqttPublishAcknowledged(int) override
    {
        onMain([](Impl&) { logPlain(YVLogLevel::Info, "mqtt did publish ack"); });
    }

    // ---- requests ------------------------------------------------------------------------------

    void subscribe(const std::vector<std::pair<std::string, YVMqttQosLevel>>& pairs)
    {
        if (pairs.empty())
            return;
        std::vector<std::string> acknowledged;
        // Only acknowledged topics are left out of the request. With a acknowledged and b still
        // waiting, a call for a, b and c sends b and c, then adds only c to the list, as b is
        // already there.
        updateQueue->sync([&] {
            for (const auto& entry : subscribedTopics)
                if (entry.isSubscribing)
                    acknowledged.push_back(entry.topic);
        });
        std::vector<std::pair<std::string, YVMqttQosLevel>> kept;
        for (const auto& pair : pairs)
            if (!contains(acknowledged, pair.first))
                kept.push_back(pair);
        if (kept.empty())
            return;
        std::vector<platform::MqttTopicQos> request;
        for (const auto& [topic, qos] : kept)
            request.emplace_back(topic, static_cast<int>(qos));
        client->subscribe(request);
        updateQueue->sync([&] {
            std::vector<std::string> listed;
            for (const auto& entry : subscribedTopics)
                listed.push_back(entry.topic);
            for (const auto& [topic, qos] : kept)
                if (!contains(listed, topic))
                    subscribedTopics.push_back(SubscribedTopic{topic, qos, false});
        });
    }

    void unsubscribe(const std::vector<std::string>& topics)
    {
        if (topics.empty())
            return;
        std::vector<std::string> listed;
        // Waiting topics count as listed too, so a subscription can be withdrawn before the broker
        // has answered. Topics never listed are dropped, and no request goes out if none remain.
        updateQueue->sync([&] {
            for (const auto& entry : subscribedTopics)
                listed.push_back(entry.topic);
        });
        std::vector<std::string> kept;
        for (const auto& topic : topics)
            if (contains(listed, topic))
                kept.push_back(topic);
        if (!kept.empty())
            client->unsubscribe(kept);
    }
};

// clientId and config are copied, not moved, because makeMqttClient() reads them in the same
// argument list and C++ does not fix the order in which arguments are evaluated.
YVMQTTManager::YVMQTTManager(std::string username, std::string clientId, std::string clientKey, bool, std::string,
                             YVMqttClientConfig config)
    : YVMQTTManager(std::move(username), clientId, std::move(clientKey), config,
                    platform::makeMqttClient(clientId, config.host(), config.port()), platform::Clock::shared())
{
}

YVMQTTManager::YVMQTTManager(std::string username, std::string clientId, std::string clientKey,
                             YVMqttClientConfig config, std::unique_ptr<platform::MqttClient> client,
                             platform::Clock& clock)
    : impl_(std::make_shared<Impl>(std::move(username), std::move(clientId), std::move(clientKey), std::move(config),
                                   std::move(client), clock))
{
    impl_->owner = this;
    // Impl owns the watchdog and the watchdog owns this callback, so a strong pointer here would
    // form a cycle that keeps Impl alive forever.
    std::weak_ptr<Impl> weak = impl_;
    impl_->watchdog = std::make_unique<YVMqttPongWatchdog>(clock, impl_->config.keepAlive(), [weak] {
        if (auto self = weak.lock())
            self->disconnectClient();
    });
    auto& mqtt = *impl_->client;
    mqtt.setCleanSession(true);
    mqtt.setUsername(impl_->username);
    const auto& cookie = impl_->config.cookie();
    // No password is set when the config has no cookie or the cookie lacks the entry.
    mqtt.setPassword(cookie ? find(kPasswordEntry, *cookie) : std::nullopt);
    mqtt.setKeepAlive(impl_->config.keepAlive());
    // Comes last, so the first event finds the owner, the watchdog and the client's settings in
    // place.
    mqtt.setEvents(impl_);
}

YVMQTTManager::~YVMQTTManager()
{
    // Must come first: it stops new delegate calls and waits, within the time bound, for a running
    // one, which still uses a reference to this manager.
    impl_->detachOwner();
    std::unique_ptr<platform::MqttClient> client;
    {
        std::lock_guard lock(impl_->clientMutex);
        // Moved out under the lock but destroyed after it, so a watchdog callback that wants
        // clientMutex does not have to wait while the client's thread is joined.
        client = std::move(impl_->client);
    }
    // Disconnects and joins the client's thread (bounded); events still in flight find no owner.
    client.reset();
}

std::shared_ptr<YVMQTTManagerDelegate> YVMQTTManager::delegate() const
{
    std::lock_guard lock(impl_->delegateMutex);
    return impl_->delegate.lock();
}

void YVMQTTManager::setDelegate(const std::shared_ptr<YVMQTTManagerDelegate>& delegate)
{
    impl_->setDelegate(delegate);
}

std::string YVMQTTManager::clientId() const
{
    std::lock_guard lock(impl_->fieldsMutex);
    return impl_->clientId;
}

void YVMQTTManager::setClientId(std::string clientId)
{
    std::lock_guard lock(impl_->fieldsMutex);
    impl_->clientId = std::move(clientId);
}

std::string YVMQTTManager::username() const
{
    std::lock_guard lock(impl_->fieldsMutex);
    return impl_->username;
}

void YVMQTTManager::setUsername(std::string username)
{
    std::lock_guard lock(impl_->fieldsMutex);
    impl_->username = std::move(username);
}

std::string YVMQTTManager::mqttClientKey() const
{
    std::lock_guard lock(impl_->fieldsMutex);
    return impl_->mqttClientKey;
}

void YVMQTTManager::setMqttClientKey(std::string clientKey)
{
    std::lock_guard lock(impl_->fieldsMutex);
    impl_->mqttClientKey = std::move(clientKey);
}

const YVMqttClientConfig& YVMQTTManager::config() const
{
    // Needs no lock, as the config is const; the reference is valid only while the manager lives.
    return impl_->config;
}

void YVMQTTManager::connect()
{
    // A connection that is being set up or is already open makes this call do nothing, with no
    // callback.
    if (impl_->client->state() != platform::MqttConnectionState::Disconnected)
        return;
    if (impl_->client->connect())
        return;
    // Reported later, never inside connect().
    impl_->onMain([](Impl& self) { self.reportConnectFailure("the connection could not be started"); });
}

void YVMQTTManager::disconnect()
{
    // Forgetting the topics makes later subscribe calls ask the broker for each of them again;
    // otherwise acknowledged ones would be skipped.
    impl_->updateQueue->sync([this] { impl_->subscribedTopics.clear(); });
    impl_->client->disconnect();
}

void YVMQTTManager::subscribeWithTopic(const std::string& topic, YVMqttQosLevel qos)
{
    impl_->subscribe({{topic, qos}});
}

void YVMQTTManager::subscribeWithTopics(const std::vector<std::string>& topics)
{
    std::vector<std::pair<std::string, YVMqttQosLevel>> pairs;
    // At least once means the broker may deliver a message twice, so the receiver has to cope with
    // repeats.
    for (const auto& topic : topics)
        pairs.emplace_back(topic, YVMqttQosLevelAtLeastOnce);
    impl_->subscribe(pairs);
}

void YVMQTTManager::unsubscribeWithTopic(const std::string& topic)
{
    impl_->unsubscribe({topic});
}

void YVMQTTManager::unsubscribeWithTopics(const std::vector<std::string>& topics)
{
    impl_->unsubscribe(topics);
}

std::vector<YVMQTTManager::SubscribedTopic> YVMQTTManager::subscribedTopics() const
{
    std::vector<SubscribedTopic> copy;
    impl_->updateQueue->sync([&] { copy = impl_->subscribedTopics; });
    return copy;
}

// ---- class operations ------------------------------------------------------------------------------

std::optional<std::string> YVMQTTManager::makeUsernameWith(std::int64_t flag, std::string_view domainId,
                                                           std::string_view cookie)
{
    if (domainId.empty() || cookie.empty())
        return std::nullopt;
    // The location is required even where the result omits it. With domain "7", a nonzero flag and
    // location "de1" give "pemra.de1.7"; flag 0 gives "qob.de1.7" for "de1" and "qob.7" for "kr1".
    const auto loc = find("PEMRA_RE_LOC", cookie);
    if (!loc)
        return std::nullopt;
    const std::string domain(domainId);
    if (flag != 0)
        return "pemra." + *loc + "." + domain;
    if (loc->starts_with("de"))
        return "qob." + *loc + "." + domain;
    return "qob." + domain;
}

std::string YVMQTTManager::makeClientKey()
{
    // The fallback is generated on the spot and not stored here, so a caller that needs the same
    // key again must keep it.
    if (auto uuid = getDeviceUUID())
        return *uuid;
    return YVDevice::generateNewGuid();
}

std::optional<std::string> YVMQTTManager::makeClientIdWith(YVMqttClientType type, std::string_view clientKey,
                                                           std::string_view ip)
{
    if (ip.empty())
        return std::nullopt;
    // Every type other than mount gets the sync word. For mount, a key "ab12" and an ip text "X"
    // give "driveMacMount-ab12:X".
    const char* word = type == YVMqttClientTypeMount ? "driveMacMount" : "driveMacSync";
    return std::string(word) + "-" + std::string(clientKey) + ":" + std::string(ip);
}

std::optional<std::string> YVMQTTManager::getDeviceUUID()
{
    std::string uuid = YVDevice::getUUID();
    // Dashes go before the empty check, so a text made only of dashes counts as no UUID; "1A-2B"
    // becomes "1A2B".
    std::erase(uuid, '-');
    if (uuid.empty())
        return std::nullopt;
    return uuid;
}

std::optional<std::string> YVMQTTManager::find(std::string_view name, std::string_view cookie)
{
    // Walks the pieces between semicolons, and the first match wins. Looking for "b" in "ab=1;
    // b=x=y" passes over "ab=1", trims the next piece and returns "x=y", since only its first "="
    // separates. An entry with nothing after "=" returns an empty string, not nullopt.
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = cookie.find(';', start);
        std::string_view piece =
            cookie.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        while (!piece.empty() && piece.front() == ' ')
            piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == ' ')
            piece.remove_suffix(1);
        // The exact name before the first "=": a piece whose name only ends in `name` is another entry.
        const std::size_t equals = piece.find('=');
        if (equals != std::string_view::npos && piece.substr(0, equals) == name) {
            std::string value;
            const std::string_view raw = piece.substr(equals + 1);
            for (std::size_t i = 0; i < raw.size(); ++i) {
                // A backslash followed by a quote is dropped as a pair, so a value wrapped in
                // escaped quotes comes out bare. A quote without a backslash, or a backslash
                // before another character, is kept.
                if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '"') {
                    ++i;
                    continue;
                }
                value.push_back(raw[i]);
            }
            return value;
        }
        if (end == std::string_view::npos)
            return std::nullopt;
        // After a trailing semicolon this equals the cookie's length, which substr accepts: the
        // last piece is then empty and the search ends.
        start = end + 1;
    }
}
