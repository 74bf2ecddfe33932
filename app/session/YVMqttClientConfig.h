#pragma once

// The push connection's settings, set once at creation. The manager reads the host, the port, the cookie
// (for the password) and the keep-alive, which is also the window in which a ping must be answered.

#include "app/session/YVMqttTypes.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class YVMqttClientConfig
{
public:
    static constexpr std::chrono::seconds kDefaultKeepAlive{80};

    // A keep-alive below the MQTT library's least (5 s) is raised to it.
    YVMqttClientConfig(std::optional<std::string> userId, std::optional<std::string> cookie, std::string ip,
                       YVMqttClientType clientType, YVMqttEnvironment env, std::string host, std::uint16_t port,
                       std::chrono::seconds keepAlive = kDefaultKeepAlive);

    const std::optional<std::string>& userId() const { return userId_; }
    // The session cookie header text: a secret, never logged.
    const std::optional<std::string>& cookie() const { return cookie_; }
    const std::string& ip() const { return ip_; }
    YVMqttClientType clientType() const { return clientType_; }
    YVMqttEnvironment env() const { return env_; }
    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    std::chrono::seconds keepAlive() const { return keepAlive_; }

private:
    std::optional<std::string> userId_;
    std::optional<std::string> cookie_;
    std::string ip_;
    YVMqttClientType clientType_;
    YVMqttEnvironment env_;
    std::string host_;
    std::uint16_t port_;
    std::chrono::seconds keepAlive_;
};
