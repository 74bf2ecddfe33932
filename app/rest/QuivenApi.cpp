/*
 * Derives each part of a request from whichever alternative value_ holds; path, verb, query and
 * headers are worked out separately on demand. The tests name some alternatives and let the rest
 * fall through, so an added one would silently become a plain GET on kConfigPath without headers.
 * The getters leave the target unchanged, so they can be called in any order.
 */
#include "app/rest/QuivenApi.h"

#include "app/serverapi/YVDeployHosts.h"
#include "app/serverapi/YVDomainConfig.h"
#include "app/session/records/YVLoginCookieManager.h"

YVApiTargetPtr QuivenApi::make(Case value)
{
    return std::make_shared<QuivenApi>(std::move(value));
}

std::string QuivenApi::baseURL() const
{
    return YVDomainConfig::replaceDomain("https://" + std::string(YVDeployHosts::kDomainLookupHost));
}

std::string QuivenApi::path() const
{
    if (const auto* c = std::get_if<verifyDomain>(&value_)) {
        std::string path = "/api/api/domain/verifyDomain/";
        path.append(c->domain);
        path.append("/");
        return path;
    }
    if (std::holds_alternative<verifyPhoneNumber>(value_))
        return kVerifyPhoneNumberPath;
    return kConfigPath;
}

platform::HttpMethod QuivenApi::method() const
{
    return std::holds_alternative<verifyPhoneNumber>(value_) ? platform::HttpMethod::Post : platform::HttpMethod::Get;
}

YVTargetTask QuivenApi::task() const
{
    if (const auto* c = std::get_if<verifyPhoneNumber>(&value_))
        return YVTargetTask::query(
            {{"countryCode", c->country}, {"phoneNo", c->phoneNumber}, {"language", c->language}});
    if (const auto* c = std::get_if<config>(&value_))
        return YVTargetTask::query({{"functionCode", c->code}, {"userIdNo", c->userIdNo}});
    // Reached only by verifyDomain, whose single field already sits in the path, so nothing is
    // left to send as a parameter.
    return YVTargetTask::plain();
}

platform::HttpHeaders QuivenApi::headers() const
{
    platform::HttpHeaders headers;
    if (std::holds_alternative<verifyPhoneNumber>(value_))
        headers.set("Content-Type", "application/x-www-form-urlencoded");
    else if (std::holds_alternative<config>(value_))
        headers.set("cookie", YVLoginCookieManager::getCookieString().value_or(""));
    return headers;
}
