/*
 * Builds the delegate's error from the broker's address: host "h", port 1883 gives "cannot connect
 * to h:1883".
 */
#include "app/session/YVMqttConnectError.h"

#include <fmt/core.h>

YVError YVMqttConnectError::error() const
{
    return YVError::errorWithDomain("YVMqttConnectError", 1, fmt::format("cannot connect to {}:{}", host, port));
}
