#pragma once

// Reading a push payload's bytes into a JSON object, shared by the two push records.

#include "app/rest/YVExpected.h"
#include "app/session/YVMappingError.h"

#include <nlohmann/json.hpp>

#include <string_view>

// The payload as a JSON object; bytes that are not UTF-8, not JSON or not an object give decodingError.
// The reason never quotes the payload.
YVExpected<nlohmann::json, YVMappingError> YVMqttPayloadObject(std::string_view payload);
