#pragma once

// A record of broker connection settings, made only with all seven values. The push session itself
// connects with YVMqttClientConfig.

#include "app/session/YVMqttTypes.h"

#include <cstdint>
#include <string>

class YVMqttConfig
{
public:
    YVMqttConfig(std::string userId, std::string cookie, std::string ip, YVMqttClientType clientType,
                 YVMqttEnvironment env, std::string host, std::int64_t port);

    const std::string& userId() const { return userId_; }
    // The session cookie header text: a secret, never logged.
    const std::string& cookie() const { return cookie_; }
    const std::string& ip() const { return ip_; }
    YVMqttClientType clientType() const { return clientType_; }
    YVMqttEnvironment env() const { return env_; }
    const std::string& host() const { return host_; }
    std::int64_t port() const { return port_; }

private:
    std::string userId_;
    std::string cookie_;
    std::string ip_;
    YVMqttClientType clientType_;
    YVMqttEnvironment env_;
    std::string host_;
    std::int64_t port_;
};
