/*
 * Builds the HTTP request for fetching notices from one stored noticeList value: its login flag
 * selects the path and whether a cookie is sent, and its other fields fill the query and the
 * request id.
 */
#include "app/rest/NoticeApi.h"

#include "app/serverapi/YVDeployHosts.h"
#include "app/serverapi/YVDomainConfig.h"
#include "app/session/records/YVLoginCookieManager.h"

YVApiTargetPtr NoticeApi::make(noticeList value)
{
    return std::make_shared<NoticeApi>(std::move(value));
}

// The deploy host is passed through YVDomainConfig, so the final base URL depends on the domain
// configuration at the time of the call.
std::string NoticeApi::baseURL() const
{
    return YVDomainConfig::replaceDomain("https://" + std::string(YVDeployHosts::kNoticeAPIHost));
}

std::string NoticeApi::path() const
{
    return value_.isLogin ? kAfterLoginPath : kBeforeLoginPath;
}

YVTargetTask NoticeApi::task() const
{
    return YVTargetTask::query({
        {"archive", std::string("Y")},
        {"os", std::string("dmac")},
        {"ver", std::string("4.0")},
        {"app", value_.appName},
        {"osVer", value_.osVersion},
        {"appVer", value_.appVersion},
        {"language", value_.language},
        {"domainId", value_.domainId},
    });
}

platform::HttpHeaders NoticeApi::headers() const
{
    platform::HttpHeaders headers;
    headers.set("Content-Type", "charset=UTF-8");
    headers.set("x-request-id", value_.guid);
    // Without a stored cookie string the value passed is empty.
    if (value_.isLogin)
        headers.set("Cookie", YVLoginCookieManager::getCookieString().value_or(""));
    return headers;
}
