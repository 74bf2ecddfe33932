#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// The result of one request of the login framework: the answer's dictionary (none when the answer was no
// dictionary) or one error of the target's type.
template <class ErrorType> struct ServerResult
{
    enum class JsonSource { server, localCache };

    std::optional<ErrorType> error;
    std::optional<nlohmann::json> json;
    JsonSource source = JsonSource::server;

    static ServerResult success(std::optional<nlohmann::json> json) { return {std::nullopt, std::move(json)}; }
    static ServerResult failure(ErrorType error) { return {std::move(error), std::nullopt}; }

    bool isSuccess() const { return !error.has_value(); }
};
