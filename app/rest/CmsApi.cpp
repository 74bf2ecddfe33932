/*
 * Supplies the origin and headers of a drive request. Both are computed anew on each call, so the
 * cookie string is the one held at that moment; without one, the Cookie header is set empty.
 */
#include "app/rest/CmsApi.h"

#include "app/foundation/YVDevice.h"
#include "app/serverapi/YVDeployHosts.h"
#include "app/serverapi/YVDomainConfig.h"
#include "app/session/records/YVLoginCookieManager.h"

std::string CmsApi::defaultBaseURL()
{
    return YVDomainConfig::replaceDomain2("https://" + std::string(YVDeployHosts::kDriveAPIHost));
}

platform::HttpHeaders CmsApi::defaultHeaders()
{
    platform::HttpHeaders headers;
    headers.set("YorviSvcType", YVDevice::serviceType());
    headers.set("Accept-Language", "UTF-8");
    headers.set("Content-Type", "application/json");
    headers.set("Cookie", YVLoginCookieManager::getCookieString().value_or(""));
    headers.set("Host", defaultBaseURL());
    return headers;
}
