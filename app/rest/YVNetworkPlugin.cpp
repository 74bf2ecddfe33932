/*
 * Chooses the idle time-out by target kind; a kind without a case keeps the time-out the request
 * came with.
 */
#include "app/rest/YVNetworkPlugin.h"

platform::HttpRequest YVNetworkPlugin::prepare(platform::HttpRequest request, const YVApiTargetType& target)
{
    switch (target.targetKind()) {
    case YVApiTargetKind::QuivenApi:
        request.idleTimeout = kDomainLookupTimeout;
        break;
    case YVApiTargetKind::StorageApi:
        request.idleTimeout = kStorageTimeout;
        break;
    default:
        break;
    }
    return request;
}
