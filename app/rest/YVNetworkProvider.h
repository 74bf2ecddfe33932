#pragma once

// The request core of the typed REST client: the one shared request provider on the program's HTTP
// transport. It builds a request from a target (session headers, per-target time-out, parameter
// encodings), sends it, and looks at the answer before anyone else:
//   - no answer (transport failure, request not built): re-sent at once while the request's re-send
//     counter is above 0, else reported; a cancelled request is never re-sent;
//   - the cookie step: a rotated PEMRA_SES cookie of a drive or transfer answer goes to the login session;
//   - status 200 whose JSON "code" is the integer 2001/2002 (session refused) or 1998/2003 (read-only,
//     log out): the matching notification is posted on the main queue, one log line is written, and the
//     answer is kept: a callback caller hears nothing, a blocking caller gets a YVSessionCodeErrorDomain
//     error;
//   - status 201..299: delivered as it came; any other status: a Status error, never re-sent.
// Completions run on the core's own concurrent completion queue. The envelope step decodes an answer
// into the drive envelope and its payload record. Every blocking form waits with a bound.

#include "app/rest/YVApiTargetType.h"
#include "app/rest/YVNetworkAnswer.h"
#include "app/rest/YVNetworkError.h"
#include "app/rest/YVNetworkModel.h"
#include "app/rest/YVNetworkSession.h"
#include "app/rest/YVRecordCoding.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/http/HttpTransport.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class YVNetworkProvider
{
public:
    using Outcome = YVNetworkResult<YVNetworkAnswer>;
    using Completion = std::function<void(Outcome)>;

    // What happens to the request whose answer the session-code check keeps.
    enum class WithheldAnswer {
        // The completion is not called (the callback forms).
        Silent,
        // The completion gets a Plain error of YVSessionCodeErrorDomain with the session code (blocking forms).
        Reported,
    };

    // The label of the completion queue: the older client's queue label with a suffix of its own.
    static constexpr std::string_view kCompletionQueueLabel = "com.Calvero.PemraDrive.BackgroundQueue.typedTargets";
    // A blocking caller waits at most this long for each attempt its re-send count allows. The transport
    // ends a stalled exchange after its idle time-out, so the bound only guards against an answer that
    // never comes.
    static constexpr std::chrono::minutes kDefaultBlockingWaitBound{10};

    // The process-wide provider on the shared transport, made on first use (thread-safe), never released.
    static YVNetworkProvider& shared();

    YVNetworkProvider(platform::HttpTransport& transport, YVNetworkSession session);
    ~YVNetworkProvider();
    YVNetworkProvider(const YVNetworkProvider&) = delete;
    YVNetworkProvider& operator=(const YVNetworkProvider&) = delete;

    const platform::DispatchQueuePtr& completionQueue() const;
    platform::HttpTransport& transport() const;
    const YVNetworkSession& session() const;

    // The request the target stands for, as it would be sent.
    YVNetworkResult<platform::HttpRequest> buildRequest(const YVApiTargetType& target) const;

    // Sends with the response processing above; `resendCount` is the start value of the request's re-send
    // counter. The completion runs at most once, on the completion queue.
    void send(YVApiTargetPtr target, std::int64_t resendCount, Completion completion,
              WithheldAnswer withheld = WithheldAnswer::Silent);
    // One attempt without response processing (no cookie step, session-code check, status rule or
    // re-send): any answer is delivered as it came. For the kick-out, usage statistics and downloads.
    void sendUnprocessed(YVApiTargetPtr target, Completion completion);

    // The raw blocking form: sends with response processing and waits (bounded) for the answer or the
    // failure. A kept answer ends it with the session-code error. A wait that reaches its bound cancels
    // the transfer and returns once the transport has let go of it.
    Outcome sendAndWait(YVApiTargetPtr target, std::int64_t resendCount);

    // The blocking request: sends with the target's own retry count, waits, and decodes the envelope
    // (text code, or integer code for the move answer) into its payload.
    template <class Payload> YVNetworkResult<Payload> request(YVApiTargetPtr target, const std::string& expectedCode)
    {
        const auto retries = target->apiRetryTimes();
        return decodeEnvelope<Payload>(sendAndWait(std::move(target), retries), expectedCode);
    }
    template <class Payload> YVNetworkResult<Payload> request(YVApiTargetPtr target, std::int64_t expectedCode)
    {
        const auto retries = target->apiRetryTimes();
        return decodeEnvelope<Payload>(sendAndWait(std::move(target), retries), expectedCode);
    }

    // The envelope step. An error outcome comes back unchanged. The body must decode as the drive envelope
    // with the payload under "result" (else a Decoding error carrying the answer). A code other than the
    // expected one gives a Plain error whose domain is the envelope's "message" and whose code is the
    // code read as a decimal integer (-1 when it is not one). The expected code without a "result" is a
    // Decoding error too.
    template <class Payload>
    static YVNetworkResult<Payload> decodeEnvelope(const Outcome& outcome, const std::string& expectedCode)
    {
        return decodeEnvelopeWithCode<std::string, Payload>(outcome, expectedCode);
    }
    template <class Payload>
    static YVNetworkResult<Payload> decodeEnvelope(const Outcome& outcome, std::int64_t expectedCode)
    {
        return decodeEnvelopeWithCode<std::int64_t, Payload>(outcome, expectedCode);
    }
    // The envelope step as a completion for send().
    template <class Payload, class Code>
    static Completion envelopeCompletion(Code expectedCode, std::function<void(YVNetworkResult<Payload>)> callback)
    {
        return [expectedCode = std::move(expectedCode), callback = std::move(callback)](Outcome outcome) {
            callback(decodeEnvelope<Payload>(outcome, expectedCode));
        };
    }

    // A record that is the whole body, without envelope (the check-upload and storage-server answers).
    // An empty body or one that is not the record gives a Decoding error carrying the answer.
    template <class Record> static YVNetworkResult<Record> decodeBody(const Outcome& outcome)
    {
        auto body = bodyOf(outcome);
        if (!body.ok())
            return body.error();
        auto record = YVRecordDecoder::decodeValue<Record>(*body.value(), {});
        if (!record.ok())
            return YVNetworkError::decoding(record.error(), outcome.value());
        return std::move(record).value();
    }

    // A completion that calls `callback` with nothing on success and with the error on failure.
    static Completion errorOnlyCompletion(std::function<void(std::optional<YVNetworkError>)> callback);

    // An envelope's text code as a decimal integer with an optional sign; -1 for anything else (empty,
    // other characters, out of the signed 64-bit range).
    static std::int64_t envelopeCodeValue(std::string_view code);

    // How long a blocking caller waits for one attempt (tests shorten it).
    void setBlockingWaitBound(std::chrono::milliseconds perAttempt);

private:
    // What requests in flight need; shared with them, so a late answer never outlives it.
    struct Core;
    struct Request;

    static void attempt(const std::shared_ptr<Request>& request);
    static void process(const std::shared_ptr<Request>& request, platform::HttpResult result);
    // What one attempt's result comes to: the outcome to deliver, or nothing for an answer the session-code
    // check keeps silently. `resend` is set for a failure a re-send may mend (no answer, not cancelled).
    static std::optional<Outcome> judge(const YVApiTargetType& target, platform::HttpResult result,
                                        WithheldAnswer withheld, bool& resend);
    static void failed(const std::shared_ptr<Request>& request, YVNetworkError error);

    static YVNetworkResult<std::shared_ptr<const nlohmann::json>> parseBody(const YVNetworkAnswer& answer);
    // The answer's body as JSON, or the outcome's error.
    static YVNetworkResult<std::shared_ptr<const nlohmann::json>> bodyOf(const Outcome& outcome);
    static YVError envelopeError(const std::string& message, const std::string& code);
    static YVError envelopeError(const std::string& message, std::int64_t code);
    static YVNetworkError missingResult(const YVNetworkAnswer& answer);

    template <class Code, class Payload>
    static YVNetworkResult<Payload> decodeEnvelopeWithCode(const Outcome& outcome, const Code& expectedCode)
    {
        auto body = bodyOf(outcome);
        if (!body.ok())
            return body.error();
        auto envelope = YVNetworkModel<Code, Payload>::decode(*body.value());
        if (!envelope.ok())
            return YVNetworkError::decoding(envelope.error(), outcome.value());
        if (envelope->code() != expectedCode)
            return YVNetworkError::plain(envelopeError(envelope->message(), envelope->code()));
        if (!envelope->result())
            return missingResult(outcome.value());
        return *envelope->result();
    }

    std::shared_ptr<const Core> core_;
    std::atomic<std::int64_t> blockingWaitBoundMs_;
};
