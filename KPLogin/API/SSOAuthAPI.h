#pragma once

#include "KPLogin/Library/Network/ServerResult.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/HttpResponse.h"
#include "platform/http/NetworkError.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

class LoginViewModelInnerError;

// The domain-lookup service's one endpoint: whether an account's domain is known and how it signs on.
class SSOAuthAPI
{
public:
    enum class Case {
        qobDomainVerify,   // the "pemra" flavour
        pemraDomainVerify, // every other flavour
    };

    struct Error
    {
        enum class Kind { unknown, network, json, badRequest, notFound, internalServerError };
        Kind kind = Kind::unknown;
        // unknown: its text; json: the parse failure.
        std::string text;
        // network: the transport's error.
        std::optional<platform::NetworkError> networkError;

        // From the service's code: "NOT_FOUND", "INTERNAL_SERVER_ERROR" and "BAD_REQUEST" are their cases;
        // any other text is unknown with `location` + ": " + the text; none is unknown with `location` + ": nil".
        static Error fromCode(const std::optional<std::string>& code, const std::string& location);
        static Error network(platform::NetworkError error);
        static Error make(Kind kind, std::string text = {});

        std::string description() const;
        // The key of the text the login screen shows.
        std::optional<std::string> displayErrorText() const;
    };

    using Result = ServerResult<Error>;
    // (signs on through the external browser, the answer's dictionary, the reason it failed).
    using Completion =
        std::function<void(bool, std::optional<nlohmann::json>, std::optional<LoginViewModelInnerError>)>;

    SSOAuthAPI(Case value, std::string account) : case_(value), account_(std::move(account)) {}
    // No raw value names a case: the account is part of it.
    static std::optional<SSOAuthAPI> fromRawValue(std::string_view raw);

    Case value() const { return case_; }
    const std::string& account() const { return account_; }
    // "/authapi/v2/domains/" + the account as it is + "/verify".
    std::string rawValue() const;

    // GET of the raw value on the domain-lookup host (its path replaced), the default headers, a 60 s time-out.
    // The invalid-URL error when the base URL or the resolved path does not parse.
    std::variant<platform::HttpRequest, platform::NetworkError> asURLRequest() const;

    Result makeResult(const platform::HttpRequest& request, const platform::HttpResult& outcome) const;

    // Checks the account locally (phone numbers lose their dashes; anything else must be an e-mail
    // address), then asks the service once. The completion runs once: at once on the caller's thread for a
    // local refusal, else on the main queue with the answer.
    static void verifyDomain(const std::optional<std::string>& account, const std::optional<std::string>& countryCode,
                             Completion completion);

private:
    Case case_;
    std::string account_;
};
