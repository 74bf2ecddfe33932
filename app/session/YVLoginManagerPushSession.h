#pragma once

// The push half's state inside the login manager (private to the session library).

#include "app/session/YVLoginNeighbours.h"
#include "app/session/YVMqttReconnectBackoff.h"
#include "app/session/records/YVLoginManager.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/time/Clock.h"

#include <atomic>
#include <mutex>

// Forwards the client's events to the shared manager (which is never destroyed).
class YVLoginPushForwarder final : public YVMQTTManagerDelegate
{
public:
    void mqttDidConnectWith(YVMQTTManager& client, const std::optional<YVError>& error) override;
    void mqttDidDisconnectWith(YVMQTTManager& client, const std::optional<YVError>& error) override;
    void mqttDidSubscribe(YVMQTTManager& client, const std::string& topic,
                          const std::optional<YVError>& error) override;
    void mqttDidUnsubscribe(YVMQTTManager& client, const std::string& topic,
                            const std::optional<YVError>& error) override;
    void mqttDidReceive(YVMQTTManager& client, const YVMqttMessage& message, const std::string& topic) override;
    void mqttDidReceiveNotice(YVMQTTManager& client, const YVMqttNoticeMessage& notice,
                              const std::string& topic) override;
};

struct YVLoginManager::PushSession
{
    // Where a login stands: a refused or dropped first connect fails it; after it finished, a drop retries.
    enum class Phase { Idle, Connecting, Finished };

    std::shared_ptr<platform::DispatchQueue> sessionQueue = platform::DispatchQueue::create("drive.pingtimer.queue");
    std::shared_ptr<platform::DispatchQueue> fileEventQueue =
        platform::DispatchQueue::create("yvconnection.resource.access.queue");
    std::shared_ptr<YVLoginPushForwarder> forwarder = std::make_shared<YVLoginPushForwarder>();

    std::atomic<Phase> phase{Phase::Idle};
    std::atomic<bool> reConnetMqttFlag{false};
    // This login has told that its broker is out of reach (told once per login).
    std::atomic<bool> brokerUnreachableTold{false};
    // Steady nanoseconds of the last accepted connect attempt; none yet when negative.
    std::atomic<std::int64_t> connectMqttDate{-1};

    mutable std::mutex mutex;
    std::shared_ptr<YVMQTTManager> client;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    platform::Clock* clock = nullptr;
    YVLoginNeighbours neighbours = YVLoginNeighbours::defaults();
    YVMqttReconnectBackoff backoff;
    std::shared_ptr<platform::ScheduledCall> retry;
    // Bumped by every login, close and successful connect: a retry of an older generation does nothing.
    std::uint64_t generation = 0;

    platform::Clock& clockRef() const { return clock ? *clock : platform::Clock::shared(); }
    YVLoginNeighbours neighboursCopy() const
    {
        std::lock_guard lock(mutex);
        return neighbours;
    }
};
