#pragma once

// The small types of the push connection.

#include <cstdint>

// MQTT QoS levels; no other value is valid.
enum YVMqttQosLevel : std::uint8_t {
    YVMqttQosLevelAtMostOnce = 0,
    YVMqttQosLevelAtLeastOnce = 1,
    YVMqttQosLevelExactlyOnce = 2,
};

// Which client connects: the sync client or the mount client.
enum YVMqttClientType : std::int64_t {
    YVMqttClientTypeSync = 0,
    YVMqttClientTypeMount = 1,
};

// Carried in the settings and not interpreted.
enum YVMqttEnvironment : std::int64_t {
    YVMqttEnvironment0 = 0,
    YVMqttEnvironment1 = 1,
};
