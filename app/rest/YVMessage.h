#pragma once

#include "app/foundation/YVError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The kind of message expected: detect (request or response, by the first bytes), request, response, or a
// header-only message (detected, and complete as soon as its head is).
enum YVMessageType : int {
    YVMessageTypeDetect = 0,
    YVMessageTypeRequest = 1,
    YVMessageTypeResponse = 2,
    YVMessageTypeHeaderOnly = 3,
};

// One HTTP/1.1 message assembled from received bytes, framed by its Content-Length. A message without
// Content-Length has an empty body and is complete at the end of its head. Bytes that cannot form an
// acceptable message fail it cleanly: a malformed head, a head beyond 64 KiB, a body sent with a
// Transfer-Encoding (chunked), a Content-Length that is not a number or exceeds the size cap.
//
// Used on one thread at a time.
class YVMessage
{
public:
    using HeaderField = std::pair<std::string, std::string>;

    static constexpr std::size_t kMaxHeadSize = 64 * 1024;
    // Upload answers are small JSON texts; anything far larger is not one.
    static constexpr std::size_t kDefaultMaxBodySize = 1024 * 1024;

    explicit YVMessage(YVMessageType type, std::size_t maxBodySize = kDefaultMaxBodySize);
    virtual ~YVMessage() = default;
    YVMessage(const YVMessage&) = default;
    YVMessage& operator=(const YVMessage&) = default;

    // Adds received bytes. Answers true once the message is complete; `pending` (when given) then holds
    // the bytes past its end, and is emptied otherwise. A failed message answers false and takes no more
    // bytes; error() says why.
    bool appendBytes(const char* bytes, std::size_t length, std::string* pending);
    bool appendBytes(std::string_view bytes, std::string* pending)
    {
        return appendBytes(bytes.data(), bytes.size(), pending);
    }

    bool isComplete() const { return complete_; }
    bool isHeaderComplete() const { return headComplete_; }
    bool hasFailed() const { return error_.has_value(); }
    const std::optional<YVError>& error() const { return error_; }

    bool isRequest() const { return isRequest_; }
    // The status of a response; 0 for a request or while the head is incomplete.
    int statusCode() const { return statusCode_; }
    const std::string& startLine() const { return startLine_; }
    const std::vector<HeaderField>& headerFields() const { return headers_; }
    // The first value of that field (names compare without regard to case).
    std::optional<std::string> valueForHeaderField(std::string_view name) const;
    // -1 until the head is complete.
    std::int64_t contentLength() const { return contentLength_; }
    const std::string& body() const { return body_; }

    // The whole message as it would be sent.
    std::string serializedData() const;
    // Its text for logs: "<class: address>", the start line and the body. Header fields are left out:
    // they can carry cookies.
    std::string description() const;

protected:
    virtual const char* className() const { return "YVMessage"; }

private:
    bool fail(std::int64_t code, std::string description);
    bool parseHead(std::string_view head);
    bool parseStartLine(std::string_view line);
    bool decideLength();
    bool finishIfComplete(std::string* pending);

    YVMessageType type_;
    std::size_t maxBodySize_;
    std::string buffer_; // head bytes while the head is incomplete
    std::string body_;
    std::string startLine_;
    std::vector<HeaderField> headers_;
    std::int64_t contentLength_ = -1;
    int statusCode_ = 0;
    bool isRequest_ = false;
    bool headComplete_ = false;
    bool complete_ = false;
    std::optional<YVError> error_;
};
