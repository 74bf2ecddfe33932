#include "app/serverapi/YVServerCall.h"

#include "app/logging/YVLog.h"
#include "app/serverapi/YVBlockingCall.h"
#include "app/serverapi/YVServerDataModel.h"
#include "platform/http/NetworkError.h"

namespace {

constexpr const char* kURLErrorDomain = "NSURLErrorDomain";

} // namespace

YVServerCall YVServerCall::await(std::string_view operation, const Issue& issue)
{
    const YVBlockingCall<YVServerCall> call;
    issue([call](const nlohmann::json& answer) { call.complete([&](YVServerCall& slots) { slots.answer = answer; }); },
          [call](const YVError& error) { call.complete([&](YVServerCall& slots) { slots.error = error; }); });
    const auto bound = YVServerDataModel::blockingWaitBound();
    if (!call.wait(bound)) {
        YVLogError(YVLogCategoryApiResult, "{} ended without an answer after {} ms", operation, bound.count());
        YVServerCall timedOut;
        timedOut.error =
            YVError::errorWithDomain(kURLErrorDomain, platform::NetworkErrorCode::TimedOut, "The request timed out.");
        return timedOut;
    }
    return call.slots();
}

const nlohmann::json* YVServerCall::member(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

const nlohmann::json* YVServerCall::member(const nlohmann::json& object, const char* key, const char* inner)
{
    const auto* outer = member(object, key);
    return outer ? member(*outer, inner) : nullptr;
}
