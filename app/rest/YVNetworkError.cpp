/*
 * Turns each way a request can fail into one error value: a kind, an error object and, for status
 * and decoding failures, the answer itself. The answer is held by a shared pointer to const, so
 * copies of the error share one body.
 */
#include "app/rest/YVNetworkError.h"

#include "platform/files/JsonText.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace {

constexpr std::string_view kRequestBuildingDomain = "YVRequestBuildingError";

const char* kindName(YVNetworkError::Kind kind)
{
    // With no default label, compilers can warn when a new Kind lacks its case.
    switch (kind) {
    case YVNetworkError::Kind::Transport:
        return "transport failure";
    case YVNetworkError::Kind::Status:
        return "status error";
    case YVNetworkError::Kind::RequestBuilding:
        return "request building failure";
    case YVNetworkError::Kind::Decoding:
        return "decoding failure";
    case YVNetworkError::Kind::Plain:
        return "error";
    }
    return "error";
}

} // namespace

YVNetworkError YVNetworkError::transport(const platform::NetworkError& failure)
{
    // Every domain other than Posix is reported as a URL error.
    const std::string_view domain =
        failure.domain == platform::NetworkError::Domain::Posix ? YVPOSIXErrorDomain : YVURLErrorDomain;
    YVError error = failure.description.empty() ? YVError::errorWithDomain(domain, failure.code)
                                                : YVError::errorWithDomain(domain, failure.code, failure.description);
    return {Kind::Transport, std::move(error), nullptr};
}

YVNetworkError YVNetworkError::status(const YVNetworkAnswer& answer)
{
    // The body's JSON object, all keys kept, is the user information; any other body gives none.
    auto body = platform::parseJson(answer.data());
    // A 404 with a JSON object as body gives code 404 with that object attached; a JSON array or
    // an HTML page gives code 404 alone.
    YVError error = body.is_object() ? YVError::errorWithUserInfo(YVURLErrorDomain, answer.statusCode(), body)
                                     : YVError::errorWithDomain(YVURLErrorDomain, answer.statusCode());
    // The answer goes along: a caller that judges the status may still want its body and headers.
    return {Kind::Status, std::move(error), std::make_shared<const YVNetworkAnswer>(answer)};
}

YVNetworkError YVNetworkError::requestBuilding(std::string_view reason)
{
    // The code is -1 for every building failure, so only the reason tells them apart.
    return {Kind::RequestBuilding, YVError::errorWithDomain(kRequestBuildingDomain, -1, reason), nullptr};
}

YVNetworkError YVNetworkError::decoding(YVError decoderError, YVNetworkAnswer answer)
{
    return {Kind::Decoding, std::move(decoderError), std::make_shared<const YVNetworkAnswer>(std::move(answer))};
}

YVNetworkError YVNetworkError::plain(YVError error)
{
    return {Kind::Plain, std::move(error), nullptr};
}

std::string YVNetworkError::description() const
{
    // A 404 answer reads "status error: NSURLErrorDomain code 404".
    return fmt::format("{}: {} code {}", kindName(kind), error.domain, error.code);
}
