#pragma once

// A multipart/form-data body read as it streams in. Each part's headers are kept as they were sent, so
// a part with `filename=""` is told from one without a file name, and a part without Content-Type from
// one with it; the bytes of each part go to the caller as they arrive.

#include "tests/drive-service/RequestLog.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace drivesvc {

class MultipartStream
{
public:
    // A part begins (name, file name when one was given, content type or empty); false stops the read.
    using PartStart = std::function<bool(const ReceivedPart&)>;
    using PartData = std::function<bool(const char*, std::size_t)>;

    // The boundary of a "multipart/form-data; boundary=…" content type; nothing when it has none.
    static std::optional<std::string> boundaryOf(const std::string& contentType);

    MultipartStream(std::string boundary, PartStart start, PartData data);

    // False on a malformed body or when a callback refused; the reason is in error().
    bool feed(const char* data, std::size_t length);
    // True when the body ended with the closing boundary.
    bool finish();
    const std::string& error() const { return error_; }

private:
    enum class State { Preamble, Headers, Body, AfterDelimiter, Done, Failed };

    bool step();
    bool startPart(const std::string& head);
    bool fail(std::string reason);

    std::string delimiter_; // "\r\n--" + boundary
    PartStart start_;
    PartData data_;
    State state_ = State::Preamble;
    std::string buffer_;
    std::string error_;
};

} // namespace drivesvc
