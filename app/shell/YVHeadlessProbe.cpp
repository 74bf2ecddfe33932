/*
 * Asks the server for its time and blocks the calling thread until an answer, an error or the end
 * of the bound. The request's two callbacks hand their result over through a promise, and
 * reachServer() waits on its future. An error is put into words by describeFailure(), which sorts
 * codes into a refused session, a certificate problem, an unreachable server and the rest.
 */
#include "app/shell/YVHeadlessProbe.h"

#include "app/foundation/YVError.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVAPIConnector.h"
#include "platform/http/NetworkError.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>

namespace {

constexpr std::chrono::seconds kProbeBound{30};

bool isCertificateFailure(long long code)
{
    namespace Code = platform::NetworkErrorCode;
    return code == Code::SecureConnectionFailed || code == Code::ServerCertificateHasBadDate ||
           code == Code::ServerCertificateUntrusted || code == Code::ServerCertificateHasUnknownRoot ||
           code == Code::ServerCertificateNotYetValid;
}

bool isUnreachable(long long code)
{
    namespace Code = platform::NetworkErrorCode;
    return code == Code::TimedOut || code == Code::CannotFindHost || code == Code::CannotConnectToHost ||
           code == Code::NetworkConnectionLost || code == Code::NotConnectedToInternet;
}

} // namespace

// The first group that matches decides. The domain is not used to choose and appears only in the
// last text, where the bare number would say too little.
std::string YVHeadlessProbe::describeFailure(const std::string& domain, long long code, const std::string& description)
{
    if (code == 2001 || code == 2002)
        return "the server refused the session (code " + std::to_string(code) + "); sign in again";
    if (isCertificateFailure(code))
        return "the server's certificate is not valid for its host: " + description;
    if (isUnreachable(code))
        return "the server cannot be reached: " + description;
    return "the server did not answer as a drive does (" + domain + " " + std::to_string(code) + "): " + description;
}

std::optional<std::string> YVHeadlessProbe::reachServer()
{
    // The callbacks share ownership of the promise and the flag because they may run after the
    // wait has timed out and this function has returned. References to locals would dangle then.
    auto outcome = std::make_shared<std::promise<std::optional<YVError>>>();
    auto ended = outcome->get_future();
    // A second set_value() on a promise throws, so only the first callback to arrive sets the
    // result.
    auto settled = std::make_shared<std::once_flag>();
    YVAPIConnector connector(std::nullopt, std::nullopt, std::nullopt);
    connector.sendGetServerTime(
        [outcome, settled](const nlohmann::json&) {
            std::call_once(*settled, [&] { outcome->set_value(std::nullopt); });
        },
        [outcome, settled](const YVError& error) {
            std::call_once(*settled, [&] { outcome->set_value(error); });
        });
    if (ended.wait_for(kProbeBound) != std::future_status::ready) {
        YVLogError(YVLogCategorySyncControl, "the server did not answer within {} s", kProbeBound.count());
        return "the server cannot be reached: no answer within " + std::to_string(kProbeBound.count()) + " s";
    }
    // The future holds an optional error: an empty one means that the server answered, which the
    // caller gets as no cause.
    const auto error = ended.get();
    if (!error)
        return std::nullopt;
    const std::string cause = describeFailure(error->domain, error->code, error->localizedDescription());
    YVLogError(YVLogCategorySyncControl, "first request failed: {}", cause);
    return cause;
}
