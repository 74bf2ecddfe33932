/*
 * Collects the identifying headers once, in the constructor, and apply() then merges that fixed
 * set into a request without changing the session.
 */
#include "app/rest/YVNetworkSession.h"

#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVDevice.h"

namespace {

constexpr const char* kServiceTypePrefix = "Tavik/YV-EXVODIVERI Ver 0.1|";

} // namespace

YVNetworkSession::HeaderSources YVNetworkSession::defaultHeaderSources()
{
    return {[] { return YVCommonTool::userAgent(); }, [] { return YVDevice::guid(); }};
}

YVNetworkSession::YVNetworkSession(const HeaderSources& sources)
{
    headers_.set("User-Agent", sources.userAgent ? sources.userAgent() : std::string());
    headers_.set("YorviSvcType", kServiceTypePrefix + (sources.guid ? sources.guid() : std::string()));
    headers_.set("UniqueKey", sources.guid ? sources.guid() : std::string());
}

void YVNetworkSession::apply(platform::HttpRequest& request) const
{
    // A header the request already has wins, so the session adds no second value for it.
    for (const auto& [name, value] : headers_.fields())
        if (!request.headers.contains(name))
            request.headers.add(name, value);
    // Replaces any idle time-out the request held, so a per-request value has to be set
    // afterwards.
    request.idleTimeout = kRequestTimeout;
}
