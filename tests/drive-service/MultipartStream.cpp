/*
 * Cuts a multipart/form-data body into parts while it arrives in pieces of any size. Each piece is
 * appended to one buffer, and a state machine consumes it: preamble, then delimiter, headers and
 * content for each part, until the closing boundary. A part's headers are parsed as a whole and
 * handed to the start callback before any of its content goes to the data callback. The caller
 * feeds every piece in order and then asks for the end, which tells a complete body from a cut-off
 * one. The first failure is final and keeps its reason.
 */
#include "tests/drive-service/MultipartStream.h"

#include <algorithm>
#include <cctype>
#include <strings.h>
#include <vector>

namespace drivesvc {

namespace {

// Bounds how much is buffered while the blank line that ends a part's headers has not arrived.
constexpr std::size_t kMaxPartHeadSize = 16 * 1024;

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    // A blank text has no first character to cut from, and substr would throw on npos.
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool sameName(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// "a; b=1; c=\"x;y\"" as its parameters after the first item; quoted values keep what they quote.
std::vector<std::pair<std::string, std::optional<std::string>>> parameters(const std::string& value)
{
    std::vector<std::pair<std::string, std::optional<std::string>>> list;
    // The search starts at the first semicolon, so the leading item, such as "form-data", is left
    // out and a value without semicolons gives an empty list.
    std::size_t at = value.find(';');
    while (at != std::string::npos && at < value.size()) {
        ++at;
        const auto equals = value.find('=', at);
        const auto nextSemicolon = value.find(';', at);
        // The next item has no "=" of its own: in "a; flag; b=1" the "=" found belongs to b, so
        // "flag" is listed without a value.
        if (equals == std::string::npos || (nextSemicolon != std::string::npos && nextSemicolon < equals)) {
            list.emplace_back(trimmed(value.substr(at, nextSemicolon - at)), std::nullopt);
            at = nextSemicolon;
            continue;
        }
        std::string name = trimmed(value.substr(at, equals - at));
        std::size_t valueAt = value.find_first_not_of(" \t", equals + 1);
        std::string text;
        if (valueAt != std::string::npos && value[valueAt] == '"') {
            const auto close = value.find('"', valueAt + 1);
            if (close == std::string::npos)
                return {};
            text = value.substr(valueAt + 1, close - valueAt - 1);
            // The next separator is looked for behind the closing quote; searching from the "="
            // would split c="x;y" at its inner semicolon.
            at = value.find(';', close);
        } else {
            at = value.find(';', equals);
            text = trimmed(value.substr(equals + 1, at == std::string::npos ? std::string::npos : at - equals - 1));
        }
        // Callers compare with lower-case names, so "Boundary=" and "boundary=" must come out
        // alike.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        list.emplace_back(std::move(name), std::move(text));
    }
    return list;
}

} // namespace

std::optional<std::string> MultipartStream::boundaryOf(const std::string& contentType)
{
    if (strncasecmp(contentType.c_str(), "multipart/form-data", 19) != 0)
        return std::nullopt;
    for (const auto& [name, value] : parameters(contentType))
        if (name == "boundary" && value && !value->empty())
            return value;
    return std::nullopt;
}

MultipartStream::MultipartStream(std::string boundary, PartStart start, PartData data)
    : delimiter_("\r\n--" + std::move(boundary)), start_(std::move(start)), data_(std::move(data))
{
    // The first boundary may open the body without a line break before it.
    buffer_ = "\r\n";
}

// Returns false in every case, so that callers can write "return fail(...)" or "condition ||
// fail(...)".
bool MultipartStream::fail(std::string reason)
{
    state_ = State::Failed;
    error_ = std::move(reason);
    return false;
}

bool MultipartStream::feed(const char* data, std::size_t length)
{
    if (state_ == State::Failed)
        return false;
    if (state_ == State::Done)
        return true; // the epilogue is ignored
    buffer_.append(data, length);
    return step();
}

bool MultipartStream::finish()
{
    // An earlier failure keeps its own reason instead of being overwritten by the one below.
    if (state_ == State::Failed)
        return false;
    return state_ == State::Done || fail("the body ends before its closing boundary");
}

bool MultipartStream::startPart(const std::string& head)
{
    ReceivedPart part;
    bool formData = false;
    std::size_t at = 0;
    while (at < head.size()) {
        auto end = head.find("\r\n", at);
        // The last header line has no line break, because step() cuts the head off before the
        // blank line; stepping two past the end then stops the loop.
        if (end == std::string::npos)
            end = head.size();
        const std::string line = head.substr(at, end - at);
        at = end + 2;
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            return fail("a part header has no colon");
        const std::string name = trimmed(line.substr(0, colon));
        const std::string value = trimmed(line.substr(colon + 1));
        if (sameName(name, "Content-Disposition")) {
            formData = strncasecmp(value.c_str(), "form-data", 9) == 0;
            // Presence counts, not content: filename="" still sets the file name, to an empty
            // text.
            for (const auto& [key, text] : parameters(value)) {
                if (key == "name" && text)
                    part.name = *text;
                else if (key == "filename" && text)
                    part.fileName = *text;
            }
        } else if (sameName(name, "Content-Type")) {
            part.contentType = value;
        }
    }
    // This also catches a part without any Content-Disposition, since the flag starts out false.
    if (!formData)
        return fail("a part is not form-data");
    return start_(part) || fail("the part was refused");
}

bool MultipartStream::step()
{
    for (;;) {
        switch (state_) {
        case State::Preamble:
        case State::Body: {
            const auto found = buffer_.find(delimiter_);
            if (found == std::string::npos) {
                // Everything but what could be the start of a delimiter is content (or preamble).
                const std::size_t keep = std::min(buffer_.size(), delimiter_.size() - 1);
                const std::size_t ready = buffer_.size() - keep;
                if (state_ == State::Body && ready > 0 && !data_(buffer_.data(), ready))
                    return fail("the part's content was refused");
                buffer_.erase(0, ready);
                return true;
            }
            // In the preamble the bytes before the delimiter are dropped without reaching the
            // callback.
            if (state_ == State::Body && found > 0 && !data_(buffer_.data(), found))
                return fail("the part's content was refused");
            buffer_.erase(0, found + delimiter_.size());
            state_ = State::AfterDelimiter;
            break;
        }
        case State::AfterDelimiter:
            // Two bytes decide between another part and the end, so a lone "-" or carriage return
            // has to wait for the next piece.
            if (buffer_.size() < 2)
                return true;
            if (buffer_.compare(0, 2, "--") == 0) {
                state_ = State::Done;
                buffer_.clear();
                return true;
            }
            if (buffer_.compare(0, 2, "\r\n") != 0)
                return fail("a boundary is followed by neither a line break nor \"--\"");
            buffer_.erase(0, 2);
            state_ = State::Headers;
            break;
        case State::Headers: {
            const auto end = buffer_.find("\r\n\r\n");
            if (end == std::string::npos)
                return buffer_.size() <= kMaxPartHeadSize || fail("a part's headers are too long");
            const std::string head = buffer_.substr(0, end);
            buffer_.erase(0, end + 4);
            if (!startPart(head))
                return false;
            // The content starts here; the delimiter before the next part holds its leading line break.
            state_ = State::Body;
            break;
        }
        case State::Done:
            return true;
        case State::Failed:
            return false;
        }
    }
}

} // namespace drivesvc
