/*
 * Assembles one HTTP message from bytes that arrive in pieces of any size. appendBytes gathers
 * them in buffer_ until the blank line that ends the head, then parseHead reads the start line and
 * fields, decideLength settles how many body bytes belong to the message, and finishIfComplete
 * cuts off what lies beyond them. After the head, new bytes go straight into body_. A refusal goes
 * through fail(), whose error is final: later calls add nothing. False from appendBytes means
 * either that more bytes are needed or that the message failed, which hasFailed() tells apart.
 */
#include "app/rest/YVMessage.h"

#include "app/rest/YVNetworkError.h"
#include "platform/core/AsciiCase.h"
#include "platform/http/NetworkError.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHTTPPrefix = "HTTP/";
constexpr std::size_t kLoggedBodyLimit = 4096;

// Takes unsigned char because std::isalnum is undefined for negative values, which a plain char
// above 127 can have.
bool isTokenCharacter(unsigned char c)
{
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool isVersion(std::string_view text)
{
    return text == "HTTP/1.1" || text == "HTTP/1.0";
}

// A decimal number of digits only (no sign, no blanks), or nothing.
std::optional<std::int64_t> decimal(std::string_view text)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits that overflow 64 bits, such as 9223372036854775808, give an error here and so count
    // as no number.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

YVMessage::YVMessage(YVMessageType type, std::size_t maxBodySize) : type_(type), maxBodySize_(maxBodySize) {}

bool YVMessage::fail(std::int64_t code, std::string description)
{
    // Keeps the first error. The false returned below lets callers fail and leave in one
    // statement.
    if (!error_)
        error_ = YVError::errorWithDomain(YVURLErrorDomain, code, description);
    buffer_.clear();
    body_.clear();
    return false;
}

bool YVMessage::appendBytes(const char* bytes, std::size_t length, std::string* pending)
{
    // `bytes` must not point into *pending, which is emptied before they are read.
    if (pending)
        pending->clear();
    if (error_)
        return false;
    const std::string_view incoming(bytes ? bytes : "", bytes ? length : 0);
    if (complete_) {
        if (pending)
            pending->assign(incoming);
        return true;
    }
    if (headComplete_) {
        body_.append(incoming);
        return finishIfComplete(pending);
    }
    // The end of the head may straddle the bytes gathered so far and the new ones.
    const std::size_t searchFrom = buffer_.size() >= kHeadEnd.size() ? buffer_.size() - (kHeadEnd.size() - 1) : 0;
    buffer_.append(incoming);
    // With 10 bytes held before, the search starts at 7: three old bytes and one new one can make
    // up the end of the head.
    const auto end = buffer_.find(kHeadEnd, searchFrom);
    if (end == std::string::npos) {
        if (buffer_.size() > kMaxHeadSize)
            return fail(platform::NetworkErrorCode::BadServerResponse, "message head too large");
        return false;
    }
    // A whole head may arrive in one call and never meet the check above, so its size, end mark
    // included, is tested here too.
    if (end + kHeadEnd.size() > kMaxHeadSize)
        return fail(platform::NetworkErrorCode::BadServerResponse, "message head too large");
    if (!parseHead(std::string_view(buffer_).substr(0, end)))
        return false;
    body_ = buffer_.substr(end + kHeadEnd.size());
    buffer_.clear();
    buffer_.shrink_to_fit();
    // Set before the length is judged, so a message refused by decideLength reports both a
    // complete head and a failure.
    headComplete_ = true;
    if (!decideLength())
        return false;
    return finishIfComplete(pending);
}

bool YVMessage::parseHead(std::string_view head)
{
    const auto firstEnd = head.find(kLineEnd);
    if (!parseStartLine(head.substr(0, firstEnd)))
        return false;
    std::string_view rest = firstEnd == std::string_view::npos ? std::string_view() : head.substr(firstEnd + 2);
    while (!rest.empty()) {
        const auto lineEnd = rest.find(kLineEnd);
        const std::string_view line = rest.substr(0, lineEnd);
        rest = lineEnd == std::string_view::npos ? std::string_view() : rest.substr(lineEnd + 2);
        // Only the first colon splits, so a value may hold more of them, as in "Host: a:80".
        const auto colon = line.find(':');
        // Folded lines and names with blanks are refused: they are how responses get smuggled.
        if (colon == std::string_view::npos || colon == 0 ||
            !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                         [](unsigned char c) { return isTokenCharacter(c); }))
            return fail(platform::NetworkErrorCode::BadServerResponse, "malformed header field");
        headers_.emplace_back(std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
    }
    return true;
}

bool YVMessage::parseStartLine(std::string_view line)
{
    const bool looksLikeResponse = line.substr(0, kHTTPPrefix.size()) == kHTTPPrefix;
    // An expected request or response decides by itself; otherwise the "HTTP/" prefix does, for
    // header-only messages as well.
    const bool wantResponse = type_ == YVMessageTypeResponse || (type_ != YVMessageTypeRequest && looksLikeResponse);
    startLine_ = std::string(line);
    if (wantResponse) {
        // HTTP/1.1 SP 3DIGIT [SP reason]
        const auto space = line.find(' ');
        if (space == std::string_view::npos || !isVersion(line.substr(0, space)))
            return fail(platform::NetworkErrorCode::BadServerResponse, "malformed status line");
        // In "HTTP/1.1 200 OK" the blank is at 8, the status at 9 to 11, and position 12 must be a
        // blank or past the end, which refuses "HTTP/1.1 2000".
        const std::string_view status = line.substr(space + 1, 3);
        const auto code = decimal(status);
        if (!code || status.size() != 3 || (line.size() > space + 4 && line[space + 4] != ' '))
            return fail(platform::NetworkErrorCode::BadServerResponse, "malformed status line");
        statusCode_ = static_cast<int>(*code);
        isRequest_ = false;
        return true;
    }
    // METHOD SP target SP HTTP/1.1
    const auto first = line.find(' ');
    const auto last = line.rfind(' ');
    if (first == std::string_view::npos || first == 0 || last == first || !isVersion(line.substr(last + 1)))
        return fail(platform::NetworkErrorCode::BadServerResponse, "malformed request line");
    isRequest_ = true;
    return true;
}

bool YVMessage::decideLength()
{
    if (valueForHeaderField("Transfer-Encoding"))
        return fail(platform::NetworkErrorCode::BadServerResponse, "transfer encodings are not supported");
    std::optional<std::int64_t> length;
    for (const auto& [name, value] : headers_) {
        if (!platform::equalsIgnoringAsciiCase(name, "Content-Length"))
            continue;
        const auto parsed = decimal(value);
        // Repeated fields pass when their numbers agree; 5 followed by 6 is refused, since the end
        // of the body would be ambiguous.
        if (!parsed || (length && *length != *parsed))
            return fail(platform::NetworkErrorCode::BadServerResponse, "malformed Content-Length");
        length = parsed;
    }
    // Without the field the message ends with its head.
    contentLength_ = length.value_or(0);
    // decimal() admits no sign, so the cast cannot turn a negative length into a huge one. A
    // length equal to the limit passes.
    if (static_cast<std::uint64_t>(contentLength_) > maxBodySize_)
        return fail(platform::NetworkErrorCode::DataLengthExceedsMaximum,
                    fmt::format("message body of {} bytes exceeds the limit of {}", contentLength_, maxBodySize_));
    return true;
}

bool YVMessage::finishIfComplete(std::string* pending)
{
    const auto length = static_cast<std::size_t>(contentLength_);
    // A header-only message is complete here even if its body is short; the bytes of later calls
    // then go to `pending`.
    if (type_ != YVMessageTypeHeaderOnly && body_.size() < length)
        return false;
    // With a length of 5 and 8 bytes held, the last 3 go to `pending` before the cut; without
    // `pending` they are dropped.
    if (body_.size() > length) {
        if (pending)
            pending->assign(body_, length);
        body_.resize(length);
    }
    complete_ = true;
    return true;
}

std::optional<std::string> YVMessage::valueForHeaderField(std::string_view name) const
{
    for (const auto& [fieldName, value] : headers_)
        if (platform::equalsIgnoringAsciiCase(fieldName, name))
            return value;
    return std::nullopt;
}

std::string YVMessage::serializedData() const
{
    if (!headComplete_)
        return buffer_;
    std::string data = startLine_ + "\r\n";
    for (const auto& [name, value] : headers_)
        data += name + ": " + value + "\r\n";
    data += "\r\n";
    data += body_;
    return data;
}

std::string YVMessage::description() const
{
    std::string text = fmt::format("<{}: {}>\n{}", className(), static_cast<const void*>(this), startLine_);
    if (!body_.empty()) {
        text += "\n";
        text.append(body_, 0, kLoggedBodyLimit);
        if (body_.size() > kLoggedBodyLimit)
            text += "…";
    }
    return text;
}
