// The frame of the server facade: the wait bound, server time, cookie refresh, install statistics and
// the web-link domain.
#include "app/serverapi/YVServerDataModel.h"

#include "app/foundation/YVDevice.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVAnswer.h"
#include "app/serverapi/YVDeployHosts.h"
#include "app/serverapi/YVDomainConfig.h"
#include "app/serverapi/YVHTTPNetWorkMannager.h"
#include "app/serverapi/YVServerCall.h"
#include "app/session/records/YVLoginManager.h"

#include <atomic>
#include <cmath>

namespace {

constexpr const char* kStatisticsPath = "/stats/api/app";
constexpr const char* kAppType = "yorvi";
// The service reads "Mac" as the platform token of this client.
constexpr const char* kStatisticsOS = "Mac";
constexpr const char* kOpenWebDomainKey = "kQOBOpenWebDomain";
constexpr const char* kUploadServerKey = "serverdomain";
// 0: the HTTP client's bound.
std::atomic<std::int64_t> waitBoundOverrideMs{0};

// "serverTime" of the answer's "result": milliseconds since 1970, as a number or numeric text.
std::optional<double> serverTimeOf(const nlohmann::json& answer)
{
    const auto* value = YVServerCall::member(answer, "result", "serverTime");
    if (!value)
        return std::nullopt;
    if (value->is_number())
        return value->get<double>();
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        char* end = nullptr;
        const double number = std::strtod(text.c_str(), &end);
        // The whole text must be a number: "1500" passes, while "15ms" and an empty text do not.
        // strtod also accepts "inf" and "nan", which getServerTime rejects with its isfinite test.
        if (end != text.c_str() && *end == '\0')
            return number;
    }
    return std::nullopt;
}

} // namespace

std::chrono::milliseconds YVServerDataModel::blockingWaitBound()
{
    // Loaded once, so the value tested is also the value returned even if another thread changes
    // the override in between.
    const auto overrideMs = waitBoundOverrideMs.load();
    return overrideMs > 0 ? std::chrono::milliseconds(overrideMs) : YVHTTPNetWorkMannager::blockingWaitBound();
}

void YVServerDataModel::setBlockingWaitBound(std::optional<std::chrono::milliseconds> bound)
{
    // 0 is reserved for "no override", so a given bound is raised to at least 1 ms: a bound of 0
    // ms is stored as 1, and no bound as 0.
    waitBoundOverrideMs.store(bound ? std::max<std::int64_t>(bound->count(), 1) : 0);
}

std::string YVServerDataModel::uploadServerHost()
{
    // A local copy of the session's information, which keeps the iterator below valid while it is
    // read.
    const auto info = YVLoginManager::defaultManager().cmsInfo();
    const auto found = info.find(kUploadServerKey);
    return found == info.end() ? std::string() : found->second;
}

YVError YVServerDataModel::errorOfAnswer(const nlohmann::json& answer)
{
    return YVError::errorWithDomain(YVAnswer::message(answer), YVAnswer::code(answer));
}

std::optional<YVServerDataModel::Date> YVServerDataModel::getServerTime()
{
    // The lambda below uses the connector by reference; this holds because await calls it before
    // returning and the connector lives until the end of this function.
    YVAPIConnector connector(std::nullopt, std::nullopt, std::nullopt);
    const auto call = YVServerCall::await("getServerTime", [&](auto success, auto failure) {
        connector.sendGetServerTime(std::move(success), std::move(failure));
    });
    // Starts with the request's own failure, if there was one. An answer without a usable time
    // adds its own error below, so a single check covers both cases.
    std::optional<YVError> error = call.error;
    std::optional<double> milliseconds;
    if (call.answer) {
        milliseconds = serverTimeOf(*call.answer);
        // An answer without a server time is no time at all: the sync pass must not start from 1970.
        if (!milliseconds || !std::isfinite(*milliseconds))
            error = YVError::errorWithDomain("server time missing in the answer", YVAnswer::code(*call.answer));
    }
    if (error) {
        YVLogError(YVLogCategoryApiResult, "getServerTime failed with error: {}", error->description());
        return std::nullopt;
    }
    // Past the check above, milliseconds is set and finite. 1500 becomes 1.5 seconds, which is
    // then cut to the clock's tick.
    const auto sinceEpoch = std::chrono::duration<double>(*milliseconds / 1000.0);
    return Date(std::chrono::duration_cast<Date::duration>(sinceEpoch));
}

void YVServerDataModel::refreshCookieSuccess(SuccessBlock success, FailureBlock failure)
{
    YVAPIConnector connector(std::nullopt, std::nullopt, std::nullopt);
    connector.setRefreshCookieAddress();
    // The callbacks take ownership of success and failure, because this function may have
    // returned, and its frame be gone, by the time they run.
    connector.refreshCookieFromServerSuccess(
        [success = std::move(success)](const nlohmann::json& answer) {
            // Calling an empty std::function throws, so a caller may pass none and the outcome is
            // then ignored.
            if (success)
                success(answer);
        },
        [failure = std::move(failure)](const YVError& error) {
            YVLogError(YVLogCategoryApiResult, "refreshCookie failed with error: {}", error.description());
            if (failure)
                failure(error);
        });
}

void YVServerDataModel::sendStatisticsRequst()
{
    const auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
    // Stored in seconds since 1970, with the fraction, before the request goes out. A request that
    // fails therefore still counts as a call.
    YVPreferences::setCallStatsAPITime(now.count());

    auto& device = YVDevice::sharedDevice();
    const YVHTTPNetWorkMannager::Parameters params{
        {"appType", kAppType},
        {"appVersion", device.appVersion()},
        {"machineId", device.primaryMacAddress()},
        {"modelName", device.deviceModelName()},
        {"os", kStatisticsOS},
        {"osVersion", device.systemVersion()},
        {"installedAppTypes", kAppType},
    };
    // The address is put together with the built-in host first, and replaceDomain then gets the
    // complete URL to work on.
    const std::string url =
        YVDomainConfig::replaceDomain("https://" + std::string(YVDeployHosts::kStatisticsHost) + kStatisticsPath);
    // Both outcomes are only logged at debug level; nothing is retried or reported to the caller.
    YVHTTPNetWorkMannager::sharedManager().sendGetRequestToUrl(
        url, params, {}, [](const nlohmann::json&) { YVLogDebug(YVLogCategoryApiResult, "#####suc"); },
        [](const YVError&) { YVLogDebug(YVLogCategoryApiResult, "####fai"); });
}

void YVServerDataModel::sendQobOpenWebDomain()
{
    YVAPIConnector connector(std::nullopt, std::nullopt, std::nullopt);
    connector.sendQobOpenDomain(
        YVPreferences::getUserIDNum(),
        [](const nlohmann::json& answer) {
            // A null "accessDomain" counts as missing, so it does not overwrite the stored domain
            // and ends in the error log below.
            if (const auto* domain = YVServerCall::member(answer, "accessDomain")) {
                YVUserDefaults::setObject(kOpenWebDomainKey, *domain);
                YVUserDefaults::synchronize();
                return;
            }
            YVLogError(YVLogCategoryApiResult, "accessDomain is nil ,responseObject: {}", answer.dump());
        },
        [](const YVError& error) {
            // Only logged: a domain stored by an earlier call stays in place.
            YVLogError(YVLogCategoryApiResult, "get QOB Open web link domain with error: {}", error.description());
        });
}
