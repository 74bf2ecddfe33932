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

// The endpoints of the auth service that the login framework uses.
class AuthAPI
{
public:
    enum class Case {
        login,
        kaltoLogin,
        calveroLogin,
        logout,
        tokenInfo,
        refreshToken,
        otherLogin,
        phoneVerify,
        findId,
        renew,
        aclCheck,
    };

    struct Error
    {
        enum class Kind {
            unknown,
            network,
            networkCode,
            json,
            notAvailableParam,
            notExistCookie,
            invalidToken,
            tokenInfo,
            setCookie,
        };
        Kind kind = Kind::unknown;
        // unknown: its text; network and json: the wrapped error's text.
        std::string text;
        // network: the transport's error, when it wraps one (else it wraps an unknown error with `text`).
        std::optional<platform::NetworkError> networkError;
        // networkCode: the HTTP status.
        long statusCode = 0;

        // From a result code of the service: "1", "10", "20", "21", "22" are their cases; any other text
        // is unknown with `location` + ": " + the text; none is unknown with `location` + ": nil".
        static Error fromCode(const std::optional<std::string>& code, const std::string& location);
        static Error network(platform::NetworkError error);
        static Error make(Kind kind, std::string text = {})
        {
            Error error;
            error.kind = kind;
            error.text = std::move(text);
            return error;
        }
        std::string description() const;
    };

    using Result = ServerResult<Error>;
    using Completion = std::function<void(Result)>;

    explicit AuthAPI(Case value) : case_(value) {}
    // Only the eleven raw values.
    static std::optional<AuthAPI> fromRawValue(std::string_view raw);

    Case value() const { return case_; }
    std::string_view rawValue() const;
    std::string_view caseName() const;
    platform::HttpMethod method() const;

    // The request of the case from the shared configuration: its base URL with the case's absolute path,
    // the default headers, the method and "Accept" for the POST cases. The invalid-URL error (a network
    // error of code -1000) when a base URL or the resolved path does not parse.
    std::variant<platform::HttpRequest, Error> asURLRequest() const;

    Result makeResult(const platform::HttpRequest& request, const platform::HttpResult& outcome) const;

    // Sends the case with the parameters (query for GET, form body otherwise) and tries again after a
    // transport failure while the network is reachable, 1, 3 and 5 s later for a count of 3. The completion
    // runs once, on the transport's thread.
    void request(const platform::HttpFields& parameters, unsigned retryTimes, Completion completion) const;

    // Asks whether the network address is allowed. `retryTimes` counts attempts made so far (callers pass 0).
    // The completion runs once on the main queue, or at once when the request cannot be built.
    static void checkAcl(unsigned retryTimes, std::function<void(bool, std::optional<std::string>)> completion);

    bool operator==(const AuthAPI&) const = default;

private:
    Case case_;
};

// "returnCode" and "remainTime" of an answer, for log lines that must not carry the rest of it.
std::string answerSummary(const std::optional<nlohmann::json>& answer);

// The parameters as a log text, the value of "token" and of anything named like a key, password or cookie
// blanked.
std::string loggableParameters(const platform::HttpFields& parameters);
