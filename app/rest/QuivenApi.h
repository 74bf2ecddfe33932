#pragma once

// The request target of the domain-lookup and administration service: the domain check, the phone-number
// check and the administrator's permission for a function. Parameters go into the query for every
// method; the service gets 10 s per request (the request plugin).

#include "app/rest/YVApiTargetType.h"

#include <cstdint>
#include <string>
#include <variant>

class QuivenApi final : public YVApiTargetType
{
public:
    struct verifyDomain
    {
        std::string domain{};
    };
    struct verifyPhoneNumber
    {
        std::string phoneNumber{};
        std::string country{};
        std::string language{};
    };
    // Whether the tenant's administrator allows the function `code` for the user `userIdNo`.
    struct config
    {
        std::string code{};
        std::string userIdNo{};
    };
    using Case = std::variant<verifyDomain, verifyPhoneNumber, config>;

    static constexpr const char* kConfigPath = "/admin/authapi/functionauth/check/function";
    static constexpr const char* kVerifyPhoneNumberPath = "/auth/api/otherLogin/client/verify";

    static YVApiTargetPtr make(Case value);
    explicit QuivenApi(Case value) : value_(std::move(value)) {}

    YVApiTargetKind targetKind() const override { return YVApiTargetKind::QuivenApi; }
    std::string baseURL() const override;
    std::string path() const override;
    platform::HttpMethod method() const override;
    YVTargetTask task() const override;
    platform::HttpHeaders headers() const override;
    std::int64_t apiRetryTimes() const override { return 0; }

private:
    Case value_;
};
