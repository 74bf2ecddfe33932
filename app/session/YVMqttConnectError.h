#pragma once

// The push client could not start a connection to its broker.

#include "app/foundation/YVError.h"

#include <cstdint>
#include <string>

struct YVMqttConnectError
{
    std::string host;
    std::uint16_t port = 0;

    // The error object handed to the delegate: domain "YVMqttConnectError", code 1 (connect), the
    // description naming the broker.
    YVError error() const;
};
