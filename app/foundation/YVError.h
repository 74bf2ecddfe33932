#pragma once

// An error as a value: a domain text, a signed code and optional user information (a JSON object).
// Operations that can fail hand one of these back instead of throwing; the caller decides.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The domain of errors that carry an errno value.
inline constexpr std::string_view YVPOSIXErrorDomain = "NSPOSIXErrorDomain";
// The domain of HTTP status errors and of transport failures (whose codes are the platform network codes).
inline constexpr std::string_view YVURLErrorDomain = "NSURLErrorDomain";
// User-information keys of the readable texts of an error.
inline constexpr std::string_view YVLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr std::string_view YVLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";

struct YVError
{
    std::string domain;
    std::int64_t code = 0;
    // A JSON object, or null when the error has no user information. Shared and never changed after
    // construction, so copies of an error are cheap and independent.
    std::shared_ptr<const nlohmann::json> userInfo;

    static YVError errorWithDomain(std::string_view domain, std::int64_t code);
    static YVError errorWithDomain(std::string_view domain, std::int64_t code, std::string_view description);
    static YVError errorWithDomain(std::string_view domain, std::int64_t code, std::string_view description,
                                   std::string_view reason);
    static YVError errorWithPOSIXCode(std::int32_t code);
    // An error with any user information; anything but a non-empty JSON object counts as none.
    static YVError errorWithUserInfo(std::string_view domain, std::int64_t code, const nlohmann::json& userInfo);

    bool hasUserInfo() const { return userInfo != nullptr; }
    // The user-information value of `key` when it is text, else an empty string.
    std::string userInfoString(std::string_view key) const;
    // The localized description when one was given, else a generic text naming domain and code.
    std::string localizedDescription() const;
    std::string localizedFailureReason() const;
    // One line for logs: domain, code and the description when one was given.
    std::string description() const;

    friend bool operator==(const YVError& a, const YVError& b);
};
