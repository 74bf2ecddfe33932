#pragma once

#include "VantorSDK/Network/VantorValue.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

// Every JSON text the library writes or reads. Writing normalises first, so an attribute JSON cannot carry
// drops out (with a diagnostic line) instead of failing the whole record; reading takes an empty body as nothing.
class VantorSerialization
{
public:
    // Pretty-printed JSON of the normalised value; nothing when the result is not an object or an array.
    static std::optional<std::string> dataWithJSONObject(const VantorValue& object, std::string* error = nullptr);
    static std::optional<std::string> dataWithJSONObject(const nlohmann::json& object, std::string* error = nullptr);
    // The parsed value; nothing without an error for an empty or single-space body, nothing with the parser's
    // error for text that is not JSON.
    static std::optional<nlohmann::json> jsonObjectWithData(std::string_view data, std::string* error = nullptr);
    // The value as JSON: null markers, non-finite numbers and foreign objects dropped, non-text keys as their
    // text, decimals by their shortest text form.
    static std::optional<nlohmann::json> formatJsonObject(const VantorValue& object);
    static std::optional<nlohmann::json> formatJsonObject(const nlohmann::json& object);
};
