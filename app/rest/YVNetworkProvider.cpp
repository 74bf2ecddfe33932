/*
 * Builds typed requests, sends them and judges what comes back. Core::build turns a target into an
 * HTTP request; send() then works through callbacks on the completion queue, while sendAndWait()
 * takes the same steps on the calling thread against a deadline. Both give each transport result
 * to judge(), which handles cookies and session codes and decides between an answer, an error, a
 * re-send and silence; sendUnprocessed() leaves that judgement to its caller. The helpers at the
 * end turn bodies and envelope codes into JSON or errors.
 */
#include "app/rest/YVNetworkProvider.h"

#include "app/logging/YVLog.h"
#include "app/rest/QueryArrayEncoding.h"
#include "app/rest/URLQueryEncoding.h"
#include "app/rest/YVAnswerLogText.h"
#include "app/rest/YVNetworkPlugin.h"
#include "app/session/records/YVAppNotifications.h"
#include "app/session/records/YVLoginCookieManager.h"

#include "platform/core/NoDestructor.h"
#include "platform/core/NotificationCenter.h"
#include "platform/files/JsonText.h"
#include "platform/http/HttpCookieStorage.h"
#include "platform/time/Clock.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <mutex>
#include <string_view>

namespace {

constexpr std::string_view kMissingResultDomain = "YVNetworkMissingResult";

bool isHttpURL(const std::string& url)
{
    for (const std::string_view scheme : {"https://", "http://"}) {
        if (url.size() > scheme.size() && url.compare(0, scheme.size(), scheme) == 0) {
            const char first = url[scheme.size()];
            return first != '/' && first != '?' && first != '#';
        }
    }
    return false;
}

// The base URL with the path appended, exactly one "/" between them.
std::string joinURL(std::string base, const std::string& path)
{
    if (path.empty())
        return base;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + (path.front() == '/' ? "" : "/") + path;
}

// The drive and transfer targets hand a rotated session cookie to the login session; other targets
// leave the session's cookies alone.
void cookieStep(const YVApiTargetType& target, const YVNetworkAnswer& answer)
{
    if (!answer.url()) {
        YVLogError(YVLogCategoryApiResult, "responseUrl is nil");
        return;
    }
    // The kind is tested before any cookie is stored, so a Set-Cookie header from another service
    // goes no further here.
    const auto kind = target.targetKind();
    if (kind != YVApiTargetKind::SyncApi && kind != YVApiTargetKind::CmsApi)
        return;
    const auto cookies = platform::HttpCookieStorage::shared().setCookiesFromHeaderFields(
        answer.response.headers.values("Set-Cookie"), *answer.url(), platform::Clock::shared().now());
    if (!cookies.empty())
        YVLoginCookieManager::updateCookiePemraSES(cookies);
}

// JSON writes an integer with its digits as they are (no leading zeros, no exponent), so a body that holds
// none of the session codes' digits has no session code: nearly every answer is then not parsed a second
// time (its record parses it again).
bool mayHoldSessionCode(std::string_view body)
{
    for (const std::string_view digits : {"2001", "2002", "1998", "2003"}) {
        if (body.find(digits) != std::string_view::npos)
            return true;
    }
    return false;
}

// The session code of a status-200 answer: its JSON object's "code" when that is the integer 2001,
// 2002, 1998 or 2003. A code written as text is no session code.
std::optional<std::int64_t> sessionCodeOf(const YVNetworkAnswer& answer)
{
    if (!mayHoldSessionCode(answer.data()))
        return std::nullopt;
    const auto body = platform::parseJson(answer.data());
    if (!body.is_object() || body.empty())
        return std::nullopt;
    const auto code = body.find("code");
    if (code == body.end() || !code->is_number_integer())
        return std::nullopt;
    // A number above INT64_MAX would wrap in the signed read below, so it is refused first.
    if (code->is_number_unsigned() &&
        code->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    const auto value = code->get<std::int64_t>();
    // The digit search also matches inside longer numbers and other fields: a code of 120015
    // contains "2001" and comes this far, but equals none of the four.
    if (value == 2001 || value == 2002 || value == 1998 || value == 2003)
        return value;
    return std::nullopt;
}

void postSessionNotification(std::int64_t code)
{
    // Expects one of the four session codes: 2001 and 2002 ask for a cookie refresh, and whatever
    // else is passed ends in the read-only logout.
    const char* name =
        (code == 2001 || code == 2002) ? YVRrefreshCookieErrorNotification : YVDReadOnlyLogoutNotification;
    platform::NotificationCenter::defaultCenter().postOnMain(name);
}

} // namespace

// What a request needs from the provider, shared as const so that a callback request still under
// way keeps the session and queue alive by itself. The transport is only referenced and must
// outlive them all.
struct YVNetworkProvider::Core
{
    platform::HttpTransport& transport;
    YVNetworkSession session;
    platform::DispatchQueuePtr completionQueue;

    YVNetworkResult<platform::HttpRequest> build(const YVApiTargetType& target) const;
};

// One callback request across all its attempts. The transport's callback holds it by shared
// pointer, which keeps the target, the counter and the completion alive from one attempt to the
// next.
struct YVNetworkProvider::Request
{
    std::shared_ptr<const Core> core;
    YVApiTargetPtr target;
    std::int64_t resendCounter = 0;
    Completion completion;
    WithheldAnswer withheld = WithheldAnswer::Silent;
};

YVNetworkProvider& YVNetworkProvider::shared()
{
    static platform::NoDestructor<YVNetworkProvider> provider(platform::HttpTransport::shared(), YVNetworkSession());
    return *provider;
}

YVNetworkProvider::YVNetworkProvider(platform::HttpTransport& transport, YVNetworkSession session)
    : core_(std::make_shared<const Core>(
          Core{transport, std::move(session),
               platform::DispatchQueue::create(std::string(kCompletionQueueLabel),
                                               platform::DispatchQueue::Kind::Concurrent)})),
      blockingWaitBoundMs_(std::chrono::milliseconds(kDefaultBlockingWaitBound).count())
{
}

YVNetworkProvider::~YVNetworkProvider() = default;

const platform::DispatchQueuePtr& YVNetworkProvider::completionQueue() const
{
    return core_->completionQueue;
}

platform::HttpTransport& YVNetworkProvider::transport() const
{
    return core_->transport;
}

const YVNetworkSession& YVNetworkProvider::session() const
{
    return core_->session;
}

void YVNetworkProvider::setBlockingWaitBound(std::chrono::milliseconds perAttempt)
{
    // A blocking call reads the bound once when it starts, so a change affects later calls only.
    blockingWaitBoundMs_ = perAttempt.count();
}

YVNetworkResult<platform::HttpRequest> YVNetworkProvider::buildRequest(const YVApiTargetType& target) const
{
    return core_->build(target);
}

// Stops at the first problem, a bad base URL or parameters that do not encode, and returns it as
// an error without sending anything.
YVNetworkResult<platform::HttpRequest> YVNetworkProvider::Core::build(const YVApiTargetType& target) const
{
    const std::string base = target.baseURL();
    if (!isHttpURL(base))
        return YVNetworkError::requestBuilding("the target's base URL is not a valid http(s) URL");

    auto route = target.route();
    platform::HttpRequest request;
    request.method = route.method;
    request.url = joinURL(base, route.path);
    request.headers = target.headers();

    YVTargetTask& task = route.task;
    auto encoded = task.encoding == YVParameterEncoding::QueryArray
                       ? QueryArrayEncoding::encode(std::move(request), task.parameters)
                       : URLQueryEncoding::encode(std::move(request), task.parameters);
    if (!encoded.ok())
        return encoded.error();
    request = std::move(encoded).value();
    // Set after the encoding step, so the task's body replaces whatever body the encoder left in
    // the request.
    request.body = std::move(task.body);
    request.download = std::move(task.download);
    request.freshConnection = task.freshConnection;

    // The session's settings go in before the plug-in's, so the longer or shorter time-out of a
    // particular target kind has the last word.
    session.apply(request);
    return YVNetworkPlugin::prepare(std::move(request), target);
}

// Returns without waiting. The completion must be callable, since it is invoked without a test,
// and it runs at most once: not at all when a session code is found and `withheld` is Silent.
void YVNetworkProvider::send(YVApiTargetPtr target, std::int64_t resendCount, Completion completion,
                             WithheldAnswer withheld)
{
    auto request = std::make_shared<Request>();
    request->core = core_;
    request->target = std::move(target);
    request->resendCounter = resendCount;
    request->completion = std::move(completion);
    request->withheld = withheld;
    attempt(request);
}

void YVNetworkProvider::attempt(const std::shared_ptr<Request>& request)
{
    const Core& core = *request->core;
    // Built anew for each attempt, so a re-send asks the target for its URL, headers and
    // parameters again.
    auto built = core.build(*request->target);
    if (!built.ok()) {
        // Reported through the queue, so that a building failure reaches the completion in the
        // same way as a network failure and not from inside the caller's send().
        core.completionQueue->async([request, error = built.error()] { failed(request, error); });
        return;
    }
    core.transport.start(std::move(built).value(), core.completionQueue,
                         [request](platform::HttpResult result) { process(request, std::move(result)); });
}

// Spends one re-send if any is left, otherwise delivers the error. A count of 2 allows three
// attempts in all. Building failures use up the count too.
void YVNetworkProvider::failed(const std::shared_ptr<Request>& request, YVNetworkError error)
{
    // The attempts of one request follow one another, so the counter has one user at a time.
    if (request->resendCounter > 0) {
        --request->resendCounter;
        attempt(request);
        return;
    }
    request->completion(std::move(error));
}

void YVNetworkProvider::process(const std::shared_ptr<Request>& request, platform::HttpResult result)
{
    bool resend = false;
    auto outcome = judge(*request->target, std::move(result), request->withheld, resend);
    // Nothing to deliver: a session code was found, its notification is posted, and the completion
    // is dropped uncalled.
    if (!outcome)
        return;
    if (resend) {
        failed(request, outcome->error());
        return;
    }
    request->completion(std::move(*outcome));
}

// Shared by the callback and the blocking path. It returns nothing only for a session code with
// Silent, and sets `resend` only for a transport failure other than a cancellation; an HTTP error
// status is final.
std::optional<YVNetworkProvider::Outcome> YVNetworkProvider::judge(const YVApiTargetType& target,
                                                                   platform::HttpResult result, WithheldAnswer withheld,
                                                                   bool& resend)
{
    resend = false;
    if (!result.ok() || !result.response.hasAnswer()) {
        const auto failure = result.error.value_or(
            platform::NetworkError::network(platform::NetworkErrorCode::BadServerResponse, "no answer"));
        // A cancelled request was stopped on purpose (the sync engine stopping): sending it again would
        // undo the cancellation.
        resend = !failure.isNetwork(platform::NetworkErrorCode::Cancelled);
        return Outcome(YVNetworkError::transport(failure));
    }
    YVNetworkAnswer answer{std::move(result.response)};
    // Done before the status is looked at, so a session cookie rotated by an error answer is
    // picked up as well.
    cookieStep(target, answer);

    const long status = answer.statusCode();
    if (status == 200) {
        if (const auto code = sessionCodeOf(answer)) {
            postSessionNotification(*code);
            YVLogError(YVLogCategoryApiResult, "{}",
                       YVAnswerLogText::withheldAnswer(*code, status, answer.response.url, answer.data()));
            if (withheld == WithheldAnswer::Reported)
                return Outcome(YVNetworkError::plain(
                    YVError::errorWithDomain(YVSessionCodeErrorDomain, *code, "the session code ended the request")));
            return std::nullopt;
        }
        return Outcome(std::move(answer));
    }
    // Other 2xx answers, such as 204, are delivered without the search for a session code.
    if (status > 200 && status < 300)
        return Outcome(std::move(answer));
    return Outcome(YVNetworkError::status(answer));
}

// One attempt without cookie step, session-code check or status check: a 500 answer arrives as an
// answer, and only a missing one becomes an error. The caller has to judge the status and body
// itself.
void YVNetworkProvider::sendUnprocessed(YVApiTargetPtr target, Completion completion)
{
    auto built = core_->build(*target);
    if (!built.ok()) {
        core_->completionQueue->async(
            [completion = std::move(completion), error = built.error()] { completion(error); });
        return;
    }
    core_->transport.start(
        std::move(built).value(), core_->completionQueue,
        [completion = std::move(completion)](platform::HttpResult result) {
            if (!result.ok() || !result.response.hasAnswer()) {
                completion(YVNetworkError::transport(result.error.value_or(
                    platform::NetworkError::network(platform::NetworkErrorCode::BadServerResponse, "no answer"))));
                return;
            }
            completion(YVNetworkAnswer{std::move(result.response)});
        });
}

YVNetworkProvider::Outcome YVNetworkProvider::sendAndWait(YVApiTargetPtr target, std::int64_t resendCount)
{
    // The attempts run on this thread: each result comes straight from the transport's thread, and a wait
    // that gives up cancels its transfer (removing a download's partial file) before it returns.
    const Core& core = *core_;
    // All attempts share one deadline. A count of 3 allows four attempts within four times the
    // bound, so time saved by a quick failure is left for the later ones; a negative count means a
    // single attempt.
    const std::int64_t attempts = std::max<std::int64_t>(resendCount, 0) + 1;
    const auto bound = std::chrono::milliseconds(blockingWaitBoundMs_.load()) * attempts;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    auto timedOut = [&]() -> Outcome {
        YVLogError(YVLogCategoryApiResult, "typed request to {} not answered within {} ms",
                   YVAnswerLogText::path(target->path()), bound.count());
        return YVNetworkError::transport(
            platform::NetworkError::network(platform::NetworkErrorCode::TimedOut, "no answer within the wait bound"));
    };
    std::int64_t resendCounter = resendCount;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0))
            return timedOut();
        std::optional<Outcome> outcome;
        bool resend = false;
        auto built = core.build(*target);
        if (built.ok()) {
            auto result = core.transport.perform(std::move(built).value(), platform::HttpTask::create(), left);
            // A failure that arrives once the deadline has passed is reported as the time-out,
            // whatever the transport named as its cause, and is not re-sent. An answer that
            // arrives that late is still used.
            if (!result.ok() && std::chrono::steady_clock::now() >= deadline)
                return timedOut();
            outcome = judge(*target, std::move(result), WithheldAnswer::Reported, resend);
        } else {
            outcome = Outcome(built.error());
            // Nothing was sent, but the failure counts as an attempt, just as in failed().
            resend = true;
        }
        if (resend && resendCounter > 0) {
            --resendCounter;
            continue;
        }
        // There is an outcome on every path to this point, because judge() gives one for a session
        // code when asked with Reported.
        return std::move(*outcome);
    }
}

YVNetworkProvider::Completion
YVNetworkProvider::errorOnlyCompletion(std::function<void(std::optional<YVNetworkError>)> callback)
{
    // For callers that need only success or failure: success becomes an empty optional and the
    // answer is discarded.
    return [callback = std::move(callback)](Outcome outcome) {
        if (outcome.ok())
            callback(std::nullopt);
        else
            callback(outcome.error());
    };
}

// Reads a whole decimal text with an optional sign: "0" gives 0 and "2001" gives 2001. Empty text,
// a lone sign, any other character and a value outside the 64-bit range give -1, which cannot be
// told from a real "-1".
std::int64_t YVNetworkProvider::envelopeCodeValue(std::string_view code)
{
    std::size_t at = 0;
    bool negative = false;
    if (!code.empty() && (code[0] == '+' || code[0] == '-')) {
        negative = code[0] == '-';
        at = 1;
    }
    if (at == code.size())
        return -1;
    // Accumulated as a negative number, whose range includes INT64_MIN.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (; at < code.size(); ++at) {
        const char c = code[at];
        if (c < '0' || c > '9')
            return -1;
        const int digit = c - '0';
        // Tested before multiplying, because signed overflow is undefined. Division rounds toward
        // zero, which makes the limit exact: after -922337203685477580 the digit 8 is accepted and
        // 9 is refused.
        if (value < (lowest + digit) / 10)
            return -1;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // INT64_MIN has no positive counterpart, so "9223372036854775808" without a minus sign is out
    // of range and must not be negated.
    if (value == lowest)
        return -1;
    return -value;
}

// Gives the parsed body behind a shared pointer to const, so holders can pass it on without
// copying the tree. Any valid JSON is accepted, not just objects; a failure carries the answer
// along.
YVNetworkResult<std::shared_ptr<const nlohmann::json>> YVNetworkProvider::parseBody(const YVNetworkAnswer& answer)
{
    std::string failure;
    auto body = platform::parseJson(answer.data(), &failure);
    if (body.is_discarded()) {
        const char* what = answer.data().empty() ? "The answer's body is empty." : "The answer's body is not JSON.";
        // The parser's refusal alone does not tell excessive nesting from broken JSON, so the text
        // is examined again, only after a failure, to choose the message.
        if (platform::jsonNestsDeeperThan(answer.data(), platform::kMaxJsonNesting)) {
            what = "The answer's body nests too deep.";
            YVLogError(YVLogCategoryApiResult, "answer from {} refused: {}", YVAnswerLogText::path(answer.response.url),
                       failure);
        }
        return YVNetworkError::decoding(YVRecordDecoder::makeError(YVDecodingErrorDataCorrupted, {}, what), answer);
    }
    return std::make_shared<const nlohmann::json>(std::move(body));
}

// A failed outcome keeps its own error; parsing is tried only when there is an answer.
YVNetworkResult<std::shared_ptr<const nlohmann::json>> YVNetworkProvider::bodyOf(const Outcome& outcome)
{
    if (!outcome.ok())
        return outcome.error();
    return parseBody(outcome.value());
}

YVError YVNetworkProvider::envelopeError(const std::string& message, const std::string& code)
{
    // The server's message becomes the error's domain, and a code text that is not a number
    // becomes -1.
    return YVError::errorWithDomain(message, envelopeCodeValue(code));
}

YVError YVNetworkProvider::envelopeError(const std::string& message, std::int64_t code)
{
    return YVError::errorWithDomain(message, code);
}

// For an envelope with the success code but no payload. It counts as a decoding failure, so the
// answer stays available to the caller.
YVNetworkError YVNetworkProvider::missingResult(const YVNetworkAnswer& answer)
{
    return YVNetworkError::decoding(
        YVError::errorWithDomain(kMissingResultDomain, -1, "The envelope reports success but carries no result."),
        answer);
}
