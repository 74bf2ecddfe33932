#pragma once

// What the push manager reports to its owner, always on the main queue.

#include "app/foundation/YVError.h"

#include <optional>
#include <string>

class YVMQTTManager;
class YVMqttMessage;
class YVMqttNoticeMessage;

class YVMQTTManagerDelegate
{
public:
    virtual ~YVMQTTManagerDelegate() = default;

    // No error: the broker accepted the connection; an error: the connection could not be started.
    virtual void mqttDidConnectWith(YVMQTTManager& manager, const std::optional<YVError>& error) = 0;
    // The connection ended: the client's error, or none.
    virtual void mqttDidDisconnectWith(YVMQTTManager& manager, const std::optional<YVError>& error) = 0;
    // The broker acknowledged a subscription (never with an error).
    virtual void mqttDidSubscribe(YVMQTTManager& manager, const std::string& topic,
                                  const std::optional<YVError>& error) = 0;
    // The broker acknowledged the end of a subscription (never with an error).
    virtual void mqttDidUnsubscribe(YVMQTTManager& manager, const std::string& topic,
                                    const std::optional<YVError>& error) = 0;
    virtual void mqttDidReceive(YVMQTTManager& manager, const YVMqttMessage& message, const std::string& topic) = 0;
    virtual void mqttDidReceiveNotice(YVMQTTManager& manager, const YVMqttNoticeMessage& notice,
                                      const std::string& topic) = 0;
};
