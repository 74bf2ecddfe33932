/*
 * Builds the push connection's fixed settings, storing them as given except for the keep-alive.
 */
#include "app/session/YVMqttClientConfig.h"

#include "platform/mqtt/MqttClient.h"

#include <algorithm>

// The keep-alive is only ever raised: with a 5 s minimum, 3 s becomes 5 s and 80 s stays.
YVMqttClientConfig::YVMqttClientConfig(std::optional<std::string> userId, std::optional<std::string> cookie,
                                       std::string ip, YVMqttClientType clientType, YVMqttEnvironment env,
                                       std::string host, std::uint16_t port, std::chrono::seconds keepAlive)
    : userId_(std::move(userId)), cookie_(std::move(cookie)), ip_(std::move(ip)), clientType_(clientType), env_(env),
      host_(std::move(host)), port_(port), keepAlive_(std::max(keepAlive, platform::kMqttMinimumKeepAlive))
{
}
