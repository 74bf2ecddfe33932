/*
 * Builds the document viewer's request target and works out its origin and cookie header when they
 * are asked for, not when the target is made.
 */
#include "app/rest/DocViewerApi.h"

#include "app/serverapi/YVDeployHosts.h"
#include "app/serverapi/YVDomainConfig.h"
#include "app/session/records/YVLoginCookieManager.h"

YVApiTargetPtr DocViewerApi::make(list value)
{
    return std::make_shared<DocViewerApi>(value);
}

std::string DocViewerApi::baseURL() const
{
    return YVDomainConfig::replaceDomain("https://" + std::string(YVDeployHosts::kDocumentViewerHost));
}

platform::HttpHeaders DocViewerApi::headers() const
{
    platform::HttpHeaders headers;
    headers.set("cookie", YVLoginCookieManager::getCookieString().value_or(""));
    return headers;
}
