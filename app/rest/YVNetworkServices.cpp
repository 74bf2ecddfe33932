// The facade operations on the targets other than the drive: service notices, the administrator's
// function check and the document viewer's formats.

#include "app/logging/YVLog.h"
#include "app/rest/AdminConfigResult.h"
#include "app/rest/DocViewerApi.h"
#include "app/rest/NoticeApi.h"
#include "app/rest/QuivenApi.h"
#include "app/rest/YVDocumentViewer.h"
#include "app/rest/YVNetwork.h"
#include "app/rest/YVNetworkModel_Admin.h"
#include "app/rest/YVNetworkModel_Notice.h"
#include "app/rest/YVNetworkProvider.h"
#include "app/rest/YVNoticeListResult.h"

#include "platform/core/MainQueue.h"
#include "platform/files/JsonText.h"

#include <nlohmann/json.hpp>

namespace {

using Outcome = YVNetworkProvider::Outcome;

// Compared with the code inside the notice body, not with the HTTP status. send() has already
// turned statuses outside 200..299 into failures, so both checks have to pass.
constexpr std::int64_t kNoticeSuccessCode = 200;
// Compared as text, so "0" or "000" is a refusal just like an error code.
const std::string kAdminSuccessCode = "00";

// Decodes the whole body as `Model`; a body that is not JSON or not the model is a decoding error.
template <class Model> YVNetworkResult<Model> decodeModel(const Outcome& outcome)
{
    if (!outcome.ok())
        return outcome.error();
    // parseJson reports malformed text as a discarded value, which has to be caught here before
    // Model::decode reads it.
    const auto body = platform::parseJson(outcome.value().data());
    if (body.is_discarded())
        return YVNetworkError::decoding(
            YVRecordDecoder::makeError(YVDecodingErrorDataCorrupted, {}, "The answer's body is not JSON."),
            outcome.value());
    auto model = Model::decode(body);
    if (!model.ok())
        return YVNetworkError::decoding(model.error(), outcome.value());
    return std::move(model).value();
}

YVNetworkResult<std::vector<YVNoticeModel>> noticeResult(const Outcome& outcome)
{
    auto envelope = decodeModel<YVNetworkModel_Notice<YVNoticeListResult>>(outcome);
    if (!envelope.ok()) {
        // Only a decoding failure is logged here; transport and status errors go back to the
        // caller unlogged by this function.
        if (envelope.error().kind == YVNetworkError::Kind::Decoding)
            YVLogError(YVLogCategoryApiResult, "notice answer did not decode: {}", envelope.error().description());
        return envelope.error();
    }
    // A refusal inside the body is reported as a Status error built from the whole answer. An HTTP
    // 200 whose body carries code 500 therefore ends here, and the answer inside that error still
    // has HTTP status 200.
    if (envelope->code() != kNoticeSuccessCode)
        return YVNetworkError::status(outcome.value());
    return envelope->data().notices();
}

YVNetworkResult<std::vector<AdminConfigResult>> adminResult(const Outcome& outcome)
{
    auto envelope = decodeModel<YVNetworkModel_Admin<std::vector<AdminConfigResult>>>(outcome);
    if (!envelope.ok())
        return envelope.error();
    // Same rule as for notices: returnCode "99" in an HTTP 200 answer becomes a Status error, and
    // the data is not looked at.
    if (envelope->returnCode() != kAdminSuccessCode)
        return YVNetworkError::status(outcome.value());
    return envelope->data();
}

// Calls at most one of the two callbacks, on the thread it is run on. Either may be empty, and an
// empty std::function would throw when called, hence the tests; an error without a failure
// callback is dropped.
template <class T, class Success>
void deliver(const YVNetworkResult<T>& result, const Success& success, const YVNetwork::FailureBlock& failure)
{
    if (result.ok()) {
        if (success)
            success(result.value());
    } else if (failure) {
        failure(result.error());
    }
}

} // namespace

void YVNetwork::getNoticeListWithIsLogin(bool isLogin, const std::string& appName, const std::string& osVersion,
                                         const std::string& appVersion, const std::string& language,
                                         const std::string& guid, const std::string& domainId,
                                         std::function<void(const std::vector<YVNoticeModel>&)> success,
                                         FailureBlock failure)
{
    // Sent without re-sends, and both callbacks run on the provider's completion queue. When the
    // session-code check keeps the answer, neither is called, so a caller must not wait for one of
    // them.
    YVNetworkProvider::shared().send(
        NoticeApi::make({isLogin, appName, osVersion, appVersion, language, guid, domainId}), 0,
        [success = std::move(success), failure = std::move(failure)](Outcome outcome) {
            deliver(noticeResult(outcome), success, failure);
        });
}

void YVNetwork::getAdminConfigWithCode(const std::string& code, const std::string& userIdNo,
                                       std::function<void(const std::vector<AdminConfigResult>&)> success,
                                       FailureBlock failure)
{
    YVNetworkProvider::shared().send(QuivenApi::make(QuivenApi::config{code, userIdNo}), 0,
                                     [success = std::move(success), failure = std::move(failure)](Outcome outcome) {
                                         deliver(adminResult(outcome), success, failure);
                                     });
}

void YVNetwork::documentViewerListWithSuccess(std::function<void(const YVDocumentViewer&)> success,
                                              FailureBlock failure)
{
    // Posted, never run synchronously from the completion queue: a main thread waiting on that queue
    // would never let the answer through.
    YVNetworkProvider::shared().send(
        DocViewerApi::make(), 0, [success = std::move(success), failure = std::move(failure)](Outcome outcome) {
            // The init capture decodes here, on the completion queue, so the main queue only runs
            // the callback. The callbacks are copied into the posted block because it can outlive
            // this completion.
            platform::MainQueue::shared().post([result = decodeModel<YVDocumentViewer>(outcome), success, failure] {
                deliver(result, success, failure);
            });
        });
}
