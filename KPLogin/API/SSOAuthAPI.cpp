/*
 * Asks a lookup service how the domain of an account signs on. verifyDomain checks and normalises
 * the account, builds the request through asURLRequest, sends it once and lets makeResult turn the
 * answer into a dictionary or an error. Local refusals reach the completion directly, while
 * service answers are posted to the main queue. Errors keep their cause, and displayErrorText maps
 * them to the key of a message for the user. Base URL, flavour and language come from the shared
 * manager's configuration.
 */
#include "KPLogin/API/SSOAuthAPI.h"

#include "KPLogin/Controller/KPLog.h"
#include "KPLogin/Controller/KPLoginManager.h"
#include "KPLogin/Controller/LoginViewModelInnerError.h"
#include "KPLogin/Library/CocoaExtension/KPStringExtension.h"
#include "KPLogin/Library/Network/HTTPHeaderField.h"
#include "KPLogin/Library/Network/HTTPStatusCode.h"
#include "KPLogin/Library/Network/RequestSupport.h"
#include "platform/core/MainQueue.h"
#include "platform/core/SourceLocation.h"
#include "platform/files/JsonText.h"
#include "platform/http/HttpTransport.h"

#include <curl/curl.h>

#include <algorithm>
#include <filesystem>

namespace {

using kpnetwork::CurlUrl;
using kpnetwork::locationTag;

constexpr std::chrono::seconds kSSORequestTimeout{60};
// HTTP defines these statuses as having no body, so there is nothing to parse.
constexpr int kNoBodyStatuses[] = {204, 304};
constexpr const char* kRawPrefix = "/authapi/v2/domains/";
constexpr const char* kRawSuffix = "/verify";

// The base URL with its path replaced by `path`; the refused text when either does not parse.
std::variant<std::string, platform::NetworkError> resolveRequestURL(const std::string& base, const std::string& path)
{
    // Two refusals are told apart: a base that does not parse gives BadURL, a path that does not
    // gives code 403 with the path in its text. The account is part of the path, so a blank in it
    // leads to the second.
    CurlUrl url;
    if (!url.handle || curl_url_set(url.handle, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK)
        return platform::NetworkError::network(platform::NetworkErrorCode::BadURL, "invalid URL: " + base);
    const bool junk = std::ranges::any_of(path, [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
    // Stays null until the last call of the condition succeeds, so the refusal branch has nothing
    // to free. On success the text is copied and then released with curl_free.
    char* text = nullptr;
    if (junk || curl_url_set(url.handle, CURLUPART_URL, path.c_str(), 0) != CURLUE_OK ||
        curl_url_get(url.handle, CURLUPART_URL, &text, 0) != CURLUE_OK)
        return platform::NetworkError::network(403, "asURLRequest(): errorUrl " + path);
    std::string resolved = text;
    curl_free(text);
    if (!kpnetwork::isHttpsURL(resolved))
        return platform::NetworkError::network(platform::NetworkErrorCode::BadURL, "not an https URL: " + base);
    return resolved;
}

// Tests a closed range of codes, which needs ClientCertificateRequired to be the numerically lower
// end. The domain is compared first, because the same number in another domain would mean
// something else.
bool isSecureConnectionFailure(const platform::NetworkError& error)
{
    return error.domain == platform::NetworkError::Domain::Network &&
           error.code >= platform::NetworkErrorCode::ClientCertificateRequired &&
           error.code <= platform::NetworkErrorCode::SecureConnectionFailed;
}

// False when no configuration is set, so callers then get the behaviour of the other flavours.
bool isPemraFlavour()
{
    const auto& config = KPLoginManager::shared().config();
    return config && isPemra(config->targetType);
}

} // namespace

SSOAuthAPI::Error SSOAuthAPI::Error::make(Kind kind, std::string text)
{
    Error error;
    error.kind = kind;
    error.text = std::move(text);
    return error;
}

// Matches the service's codes exactly, including upper case; anything else keeps its text behind
// the location.
SSOAuthAPI::Error SSOAuthAPI::Error::fromCode(const std::optional<std::string>& code, const std::string& location)
{
    if (!code)
        return make(Kind::unknown, location + ": nil");
    if (*code == "NOT_FOUND")
        return make(Kind::notFound);
    if (*code == "INTERNAL_SERVER_ERROR")
        return make(Kind::internalServerError);
    if (*code == "BAD_REQUEST")
        return make(Kind::badRequest);
    return make(Kind::unknown, location + ": " + *code);
}

SSOAuthAPI::Error SSOAuthAPI::Error::network(platform::NetworkError error)
{
    // The text is composed before the error is moved into the wrapper, since it reads the code and
    // description.
    Error wrapped = make(Kind::network, "network error " + std::to_string(error.code) + ": " + error.description);
    wrapped.networkError = std::move(error);
    return wrapped;
}

std::string SSOAuthAPI::Error::description() const
{
    switch (kind) {
    case Kind::unknown:
    case Kind::network:
    case Kind::json:
        return text;
    case Kind::badRequest:
        return "code = BAD_REQUEST";
    case Kind::notFound:
        return "code = NOT_FOUND: Not found.";
    case Kind::internalServerError:
        return "code = INTERNAL_SERVER_ERROR, Internal server error.";
    }
    return text;
}

// Each path returns a key, so the optional is never empty here. Certificate and TLS failures get
// their own message, separate from a plain connection failure. A bad request is shown as an
// invalid account, in a wording that depends on the flavour.
std::optional<std::string> SSOAuthAPI::Error::displayErrorText() const
{
    switch (kind) {
    case Kind::network:
        return networkError && isSecureConnectionFailure(*networkError) ? "login_ssl_domain_error"
                                                                        : "login_fail_network";
    case Kind::badRequest:
        return isPemraFlavour() ? "login_error_invalid_account_qob" : "login_error_invalid_account";
    case Kind::notFound:
        return "welogin_search_account_error";
    case Kind::unknown:
    case Kind::json:
    case Kind::internalServerError:
        return "login_error_server_error";
    }
    return "login_error_server_error";
}

std::optional<SSOAuthAPI> SSOAuthAPI::fromRawValue(std::string_view)
{
    return std::nullopt;
}

std::string SSOAuthAPI::rawValue() const
{
    return kRawPrefix + account_ + kRawSuffix;
}

// Fails when there is no configuration, so a caller that gets a request back may rely on one being
// set. The query is not included; verifyDomain adds it.
std::variant<platform::HttpRequest, platform::NetworkError> SSOAuthAPI::asURLRequest() const
{
    const auto& config = KPLoginManager::shared().config();
    if (!config)
        return platform::NetworkError::network(platform::NetworkErrorCode::BadURL, "no configuration");
    auto resolved = resolveRequestURL(config->quivenUrl, rawValue());
    if (auto* error = std::get_if<platform::NetworkError>(&resolved))
        return *error;
    platform::HttpRequest request;
    request.url = std::get<std::string>(resolved);
    request.idleTimeout = kSSORequestTimeout;
    setDefaultConfiguration(request);
    request.method = platform::HttpMethod::Get;
    return request;
}

// After the transport and status checks, the body decides and not the status: a 404 holding
// {"code": "NOT_FOUND"} is parsed and becomes notFound. This is why error statuses are not turned
// away before parsing.
SSOAuthAPI::Result SSOAuthAPI::makeResult(const platform::HttpRequest&, const platform::HttpResult& outcome) const
{
    if (outcome.error)
        return Result::failure(Error::network(*outcome.error));
    const platform::HttpResponse& response = outcome.response;
    if (!response.hasAnswer() || !isKnownHTTPStatus(response.status))
        return Result::failure(Error::make(Error::Kind::unknown, "HTTPStatus error"));
    // Statuses that carry no body by the protocol; any other answer has body data, an empty one included.
    if (std::ranges::find(kNoBodyStatuses, response.status) != std::end(kNoBodyStatuses))
        return Result::failure(
            Error::make(Error::Kind::unknown, "failed to verify domain: " + std::to_string(response.status) + " - " +
                                                  localizedHTTPStatusText(response.status)));
    std::string failure;
    nlohmann::json parsed = platform::parseJson(response.body, &failure);
    if (parsed.is_discarded())
        return Result::failure(Error::make(Error::Kind::json, "JSON text did not parse: " + failure));
    // Valid JSON that is not an object leaves this empty and still counts as a success, so users
    // of the result must test it.
    std::optional<nlohmann::json> dictionary;
    if (parsed.is_object())
        dictionary = std::move(parsed);
    if (dictionary) {
        const auto code = dictionary->find("code");
        // Only a string "code" marks a failure. A number under that key is ignored and the
        // dictionary is passed on.
        if (code != dictionary->end() && code->is_string())
            return Result::failure(Error::fromCode(code->get<std::string>(), locationTag("makeResult")));
    }
    return Result::success(std::move(dictionary));
}

void SSOAuthAPI::verifyDomain(const std::optional<std::string>& account, const std::optional<std::string>& countryCode,
                              Completion completion)
{
    using InnerError = LoginViewModelInnerError;
    if (!account) {
        completion(false, std::nullopt, InnerError::accountLocalVerifyError({}));
        return;
    }
    std::string verified = *account;
    // Phone numbers are tested first, and only they lose their dashes: 12-34 is sent as 1234. An
    // e-mail address keeps its dashes, since they are part of it.
    if (isPhoneType(verified, isPemraFlavour()))
        std::erase(verified, '-');
    else if (!_isValidateByRegex(verified, kEmailAccountPattern)) {
        // The error carries the account as the user typed it, not the normalised copy.
        completion(false, std::nullopt, InnerError::accountLocalVerifyError(*account));
        return;
    }
    const SSOAuthAPI target(isPemraFlavour() ? Case::qobDomainVerify : Case::pemraDomainVerify, verified);
    auto built = target.asURLRequest();
    // The reason for the failed build is dropped; the caller sees the same local error as for an
    // account that does not match the pattern.
    if (std::holds_alternative<platform::NetworkError>(built)) {
        completion(false, std::nullopt, InnerError::accountLocalVerifyError(*account));
        return;
    }
    platform::HttpRequest request = std::move(std::get<platform::HttpRequest>(built));
    KPLoginManager& manager = KPLoginManager::shared();
    platform::HttpFields parameters{{"deviceId", manager.deviceUUID()}};
    if (countryCode)
        parameters.emplace_back("countryCode", *countryCode);
    // config() is read without a check because asURLRequest has just refused a missing
    // configuration.
    parameters.emplace_back("language", std::string(languageCode(manager.config()->language)));
    request.url = platform::appendQuery(request.url, parameters);
    platform::HttpTransport::shared().start(
        request, nullptr, [target, request, completion = std::move(completion)](platform::HttpResult outcome) mutable {
            Result result = target.makeResult(request, outcome);
            platform::MainQueue::shared().post([result = std::move(result), completion = std::move(completion)] {
                if (result.error) {
                    kplog::info("[Login] verifyDomain response: jsonObject: FAILURE: " + result.error->description() +
                                ", error: " + result.error->description());
                    completion(false, std::nullopt, InnerError::checkSSODomainFailed(*result.error));
                    return;
                }
                bool usesExternalBrowser = false;
                if (result.json) {
                    // find needs no type check, because makeResult stores a dictionary only when
                    // the JSON is an object. A missing or non-boolean flag means the external
                    // browser is not used, and the dictionary still goes to the caller.
                    const auto flag = result.json->find("isUsingExternalBrowser");
                    usesExternalBrowser = flag != result.json->end() && flag->is_boolean() && flag->get<bool>();
                }
                kplog::info("[Login] verifyDomain response: jsonObject: " +
                            (result.json ? result.json->dump() : std::string("nil")) + ", error nil");
                completion(usesExternalBrowser, result.json, std::nullopt);
            });
        });
}
