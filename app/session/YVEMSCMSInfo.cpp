/*
 * Resolves the upload host to an IPv4 address and packs it with the host and port into the record
 * of a login. The host goes through the environment's rewriting first; queryIpWithDomain then
 * prefers the HTTP transport's connect mapping and asks the resolver only when no entry fits. The
 * lookup itself is asynchronous, but the caller blocks for it up to the bound. A failed lookup
 * still gives a record, with an empty address.
 */
#include "app/session/YVEMSCMSInfo.h"

#include "app/logging/YVLog.h"
#include "app/serverapi/YVDeployHosts.h"
#include "app/serverapi/YVDomainConfig.h"
#include "platform/http/HttpTransport.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>
#include <memory>

namespace {

std::optional<std::string> mappedAddress(const std::string& host)
{
    for (const auto& entry : platform::HttpTransport::shared().settings().connectTo)
        // An entry without a host maps every host.
        if ((entry.host.empty() || entry.host == host) && !entry.toHost.empty())
            return entry.toHost;
    return std::nullopt;
}

std::optional<std::string> firstIPv4(const addrinfo* result)
{
    for (const addrinfo* entry = result; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || !entry->ai_addr)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
            return std::string(text);
    }
    return std::nullopt;
}

// One asynchronous lookup; the request outlives a timed-out wait until the resolver lets go of it.
struct LookupRequest
{
    std::string host;
    addrinfo hints{};
    gaicb block{};
};

} // namespace

std::optional<std::string> YVEMSCMSInfo::queryIpWithDomain(const std::string& host, std::chrono::milliseconds bound)
{
    if (host.empty())
        return std::nullopt;
    if (auto mapped = mappedAddress(host))
        return mapped;
    auto request = std::make_unique<LookupRequest>();
    request->host = host;
    request->hints.ai_family = AF_INET;
    request->hints.ai_socktype = SOCK_STREAM;
    // ar_name points into request->host and ar_request at request->hints, so both must stay
    // unchanged at their address while the lookup runs; that is why the request lives on the heap.
    request->block.ar_name = request->host.c_str();
    request->block.ar_request = &request->hints;
    gaicb* list[] = {&request->block};
    if (::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0)
        return std::nullopt;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound);
    // The bound is split because the nanosecond field must stay below one second: 1500 ms gives 1
    // s and 500000000 ns.
    timespec timeout{static_cast<time_t>(seconds.count()),
                     static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(bound - seconds).count())};
    const gaicb* waitList[] = {&request->block};
    ::gai_suspend(waitList, 1, &timeout);
    // The result of gai_suspend is not needed: whether the wait ended by an answer, a timeout or a
    // signal, the status of the request decides.
    int status = ::gai_error(&request->block);
    if (status == EAI_INPROGRESS) {
        const int cancelled = ::gai_cancel(&request->block);
        if (cancelled == EAI_ALLDONE) {
            // The lookup finished between the status check and the cancel, so its final status is
            // read again and its answer used.
            status = ::gai_error(&request->block);
        } else {
            if (cancelled != EAI_CANCELED) {
                // The resolver still holds the request: leave it to the process rather than free it under it.
                [[maybe_unused]] auto* kept = request.release();
            }
            return std::nullopt;
        }
    }
    if (status != 0)
        return std::nullopt;
    // firstIPv4 copies the text out of the list, which can therefore be freed before returning.
    auto address = firstIPv4(request->block.ar_result);
    ::freeaddrinfo(request->block.ar_result);
    return address;
}

std::optional<std::map<std::string, std::string>>
YVEMSCMSInfo::getCmsInfoWithUserInfo(const std::optional<YVLogin>& login)
{
    if (!login)
        return std::nullopt;
    const auto host = YVDomainConfig::replaceHost(std::string(YVDeployHosts::kUploadHost));
    auto address = queryIpWithDomain(host);
    if (!address) {
        YVLogError(YVLogCategoryLogin, "get ip from cms info failed with domain: {}", host);
        address = "";
    }
    return std::map<std::string, std::string>{{"serverip", *address}, {"serverport", "443"}, {"serverdomain", host}};
}
