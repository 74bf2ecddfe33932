/*
 * Turns a callback-style request into a blocking call: await issues it, waits for an outcome, and
 * on a time-out cancels the started requests before returning. The member helpers then pick values
 * out of the JSON answer without throwing on missing keys.
 */
#include "app/serverapi/YVServerCall.h"

#include "app/foundation/YVError.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVBlockingCall.h"
#include "app/serverapi/YVServerDataModel.h"
#include "platform/http/HttpTransport.h"
#include "platform/http/NetworkError.h"

namespace {

// How long the requests of a given-up call may take to let go of their connections and files.
constexpr std::chrono::seconds kCancelBound{10};

} // namespace

YVServerCall YVServerCall::await(std::string_view operation, const Issue& issue)
{
    const YVBlockingCall<YVServerCall> call;
    // Has to exist before issue runs, so that it captures the requests started there for the
    // cancel below.
    platform::HttpTaskCapture started;
    // Both callbacks hold their own copy of call, not a reference into this frame.
    issue([call](const nlohmann::json& answer) { call.complete([&](YVServerCall& slots) { slots.answer = answer; }); },
          [call](const YVError& error) { call.complete([&](YVServerCall& slots) { slots.error = error; }); });
    const auto bound = YVServerDataModel::blockingWaitBound();
    if (!call.wait(bound)) {
        YVLogError(YVLogCategoryApiResult, "{} ended without an answer after {} ms", operation, bound.count());
        // Nothing the call started may run on (or write) once its caller moved on.
        if (!started.cancelAndWait(kCancelBound))
            YVLogError(YVLogCategoryApiResult, "{}: a cancelled request did not end", operation);
        // A fresh record keeps answer unset, so succeeded() is false.
        YVServerCall timedOut;
        timedOut.error =
            YVError::errorWithDomain(YVURLErrorDomain, platform::NetworkErrorCode::TimedOut, "The request timed out.");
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
    // For {"result": {"serverTime": 5}}, the keys "result" and "serverTime" lead to 5.
    const auto* outer = member(object, key);
    return outer ? member(*outer, inner) : nullptr;
}
