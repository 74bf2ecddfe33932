#pragma once

// The call frame shared by the server facade's source files: issue one request with a success and a
// failure callback, wait for whichever runs first (bounded), and hand back the answer or the error.
// Only for .cpp files of this folder: it includes the JSON library.

#include "app/foundation/YVError.h"
#include "app/serverapi/YVAPIConnector.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string_view>

struct YVServerCall
{
    // What one request ended with: exactly one of the two is set.
    std::optional<nlohmann::json> answer;
    std::optional<YVError> error;

    bool succeeded() const { return answer.has_value(); }

    using Issue = std::function<void(YVAPIConnector::SuccessBlock, YVAPIConnector::FailureBlock)>;

    // Runs `issue` with callbacks that fill the outcome, and waits for one of them within the facade's
    // bound. A call that reaches the bound ends with a time-out error (logged with `operation`), once the
    // requests `issue` started on this thread are cancelled and have ended.
    static YVServerCall await(std::string_view operation, const Issue& issue);

    // The value under `key` of an object, or nullptr when the value is no object, lacks the key or
    // holds null there.
    static const nlohmann::json* member(const nlohmann::json& object, const char* key);
    // member() of member().
    static const nlohmann::json* member(const nlohmann::json& object, const char* key, const char* inner);
};
