#pragma once

// The service's push broker: a real mosquitto run as a child of the service, with one TLS listener on
// 127.0.0.1 (server certificate of the service's test CA), no anonymous clients, a password file written
// with mosquitto_passwd and an ACL file. Its files live in "<data>/broker", owner-only. The publisher
// (a random password kept there) writes "#"; the session user "pemra.<PEMRA_RE_LOC>.<userIdNo>", whose
// password is the session's QEV_SES, reads "#". The broker dies with the service (parent-death signal)
// and is stopped when the service stops.

#include "tests/drive-service/ServiceState.h"
#include "tests/drive-service/TestCertificates.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace drivesvc {

class RouteTable;

class MqttBroker
{
public:
    // Writes the broker's files for `session` and starts it; throws std::runtime_error when it cannot run.
    MqttBroker(std::filesystem::path dataFolder, TlsFiles tls, const SessionSettings& session);
    ~MqttBroker();
    MqttBroker(const MqttBroker&) = delete;
    MqttBroker& operator=(const MqttBroker&) = delete;

    int port() const;
    // {"port", "pid" (0 when stopped), "log", "running", "paused"}.
    nlohmann::json status() const;
    // "stop", "start", "restart" (same port), "pause" (SIGSTOP) or "resume"; false for another word or a
    // broker that did not come up.
    bool control(const std::string& what);
    void stop();
    // The broker log's lines after the first `after` ones, without their time stamps, and the line count.
    nlohmann::json logLines(std::size_t after) const;
    // Rewrites the password and ACL files when the session's broker user or password changed, and has the
    // broker read them again (SIGHUP).
    void sessionChanged(const SessionSettings& session);
    // The subscriptions the broker refuses from now on (its plugin reads the list at every subscription).
    void denyTopics(const std::vector<std::string>& topics);
    // Publishes as the publisher and returns once the broker acknowledged (QoS 1 and 2) or the message
    // went out (QoS 0). Throws std::runtime_error on failure.
    void publish(const std::string& topic, const std::string& payload, int qos);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// "/_control/broker" (GET status, POST {"do": ...}), "/_control/broker/log?after=N", "/_control/broker/deny"
// ({"topics": [...]}, the subscriptions refused) and "/_control/push" ({"topic", "payload" (text as it is, any
// other JSON value as its JSON text), "qos"}).
void addBrokerRoutes(RouteTable& routes, MqttBroker& broker);

} // namespace drivesvc
