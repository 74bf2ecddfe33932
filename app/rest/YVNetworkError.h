#pragma once

// The errors of the typed REST client. Each carries an error object (domain, code, optional user
// information); its kind says how it came about, so callers can tell a transport failure from an HTTP
// status error, a body that did not decode, or an error the drive service reported in its envelope.

#include "app/foundation/YVError.h"
#include "app/rest/YVExpected.h"
#include "app/rest/YVNetworkAnswer.h"

#include "platform/http/NetworkError.h"

#include <memory>
#include <string>
#include <string_view>

// The domain of the error that ends a blocking request whose answer the session-code check kept; the
// code is the session code (2001, 2002, 1998 or 2003).
inline constexpr std::string_view YVSessionCodeErrorDomain = "YVSessionCodeError";

struct YVNetworkError
{
    enum class Kind {
        // No answer: time-out, connection lost, TLS failure, cancellation. `error` holds the platform network
        // code (domain NSURLErrorDomain) or the errno of a local file error of a download (POSIX domain).
        Transport,
        // An answer with a status outside 200..299: `error` has the domain NSURLErrorDomain, the status as
        // code and the body's JSON object, when it is one, as user information; `answer` is the answer.
        // Never re-sent.
        Status,
        // The request could not be built (invalid URL, parameters that cannot be encoded).
        RequestBuilding,
        // The answer's body is empty or does not decode into what was expected: `error` is the decoder's
        // error and `answer` the answer.
        Decoding,
        // An error object made from the answer and not wrapped: the envelope's message and code, or the
        // session code of a kept answer (YVSessionCodeErrorDomain).
        Plain,
    };

    Kind kind = Kind::Plain;
    YVError error;
    // The answer a decoding failure or a status error came from.
    std::shared_ptr<const YVNetworkAnswer> answer;

    static YVNetworkError transport(const platform::NetworkError& failure);
    static YVNetworkError status(const YVNetworkAnswer& answer);
    static YVNetworkError requestBuilding(std::string_view reason);
    static YVNetworkError decoding(YVError decoderError, YVNetworkAnswer answer);
    static YVNetworkError plain(YVError error);

    // The error kinds that wrap an underlying error object (a transport failure or a status error), whose
    // code the fail-code tables map.
    bool wrapsUnderlyingError() const { return kind == Kind::Transport || kind == Kind::Status; }
    bool isTransportFailure() const { return kind == Kind::Transport; }
    // One line for logs: kind, domain and code; never bodies or headers.
    std::string description() const;
};

template <class T> using YVNetworkResult = YVExpected<T, YVNetworkError>;
