/*
 * Stores the seven settings exactly as passed; unlike YVMqttClientConfig it holds no keep-alive
 * and adjusts no value.
 */
#include "app/session/YVMqttConfig.h"

YVMqttConfig::YVMqttConfig(std::string userId, std::string cookie, std::string ip, YVMqttClientType clientType,
                           YVMqttEnvironment env, std::string host, std::int64_t port)
    : userId_(std::move(userId)), cookie_(std::move(cookie)), ip_(std::move(ip)), clientType_(clientType), env_(env),
      host_(std::move(host)), port_(port)
{
}
