/*
 * Builds the pieces of an HTTP request: header fields, encoded queries and forms, and bodies. Form
 * bodies and URL queries share one encoder, so both escape names and values alike. The body
 * factories fill in plain values and open no file; a file body or part carries just its path and
 * range.
 */
#include "platform/http/HttpRequest.h"

#include "platform/core/AsciiCase.h"
#include "platform/core/HexDigits.h"

#include <algorithm>

namespace platform {

const char* httpMethodName(HttpMethod method)
{
    switch (method) {
    case HttpMethod::Get:
        return "GET";
    case HttpMethod::Head:
        return "HEAD";
    case HttpMethod::Post:
        return "POST";
    case HttpMethod::Put:
        return "PUT";
    case HttpMethod::Patch:
        return "PATCH";
    case HttpMethod::Delete:
        return "DELETE";
    }
    // Reached only by a value outside the enumerators.
    return "GET";
}

void HttpHeaders::add(std::string name, std::string value)
{
    fields_.emplace_back(std::move(name), std::move(value));
}

// The new field goes to the end of the list, not to the place of the one it replaces.
void HttpHeaders::set(const std::string& name, std::string value)
{
    remove(name);
    fields_.emplace_back(name, std::move(value));
}

void HttpHeaders::remove(std::string_view name)
{
    std::erase_if(fields_, [&](const Field& field) { return equalsIgnoringAsciiCase(field.first, name); });
}

bool HttpHeaders::contains(std::string_view name) const
{
    return std::any_of(fields_.begin(), fields_.end(),
                       [&](const Field& field) { return equalsIgnoringAsciiCase(field.first, name); });
}

// A field that is present with an empty value gives an empty string, not nothing; that is how the
// two cases can be told apart.
std::optional<std::string> HttpHeaders::value(std::string_view name) const
{
    for (const auto& field : fields_)
        if (equalsIgnoringAsciiCase(field.first, name))
            return field.second;
    return std::nullopt;
}

std::vector<std::string> HttpHeaders::values(std::string_view name) const
{
    std::vector<std::string> result;
    for (const auto& field : fields_)
        if (equalsIgnoringAsciiCase(field.first, name))
            result.push_back(field.second);
    return result;
}

bool isUnreservedCharacter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string percentEncode(std::string_view text)
{
    return percentEncode(text, isUnreservedCharacter);
}

// Works byte by byte, so a multi-byte character becomes several escapes: "é" in UTF-8 gives
// "%C3%A9". The cast to unsigned keeps bytes above 127 from reaching `keep` as negative numbers.
std::string percentEncode(std::string_view text, bool (*keep)(unsigned char))
{
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            hex::appendByte(out, c);
        }
    }
    return out;
}

std::string encodeFields(const HttpFields& fields)
{
    std::string out;
    for (const auto& [name, value] : fields) {
        // An empty `out` marks the first field: each round adds at least the '=', so even a field
        // with empty name and value is followed by '&'. A space becomes "%20", not "+".
        if (!out.empty())
            out.push_back('&');
        out += percentEncode(name);
        out.push_back('=');
        out += percentEncode(value);
    }
    return out;
}

std::string appendQuery(std::string url, const HttpFields& fields)
{
    if (fields.empty())
        return url;
    const auto fragment = url.find('#');
    std::string tail;
    if (fragment != std::string::npos) {
        tail = url.substr(fragment);
        url.erase(fragment);
    }
    // A URL that already ends in '?' or '&' gets no second separator. back() has a character to
    // read here, as this branch is reached only when a '?' was found.
    if (url.find('?') == std::string::npos)
        url.push_back('?');
    else if (url.back() != '?' && url.back() != '&')
        url.push_back('&');
    return url + encodeFields(fields) + tail;
}

// `file` stays empty, which is what makes isFile() false for a text field.
MultipartPart MultipartPart::field(std::string name, std::string value)
{
    MultipartPart part;
    part.name = std::move(name);
    part.value = std::move(value);
    return part;
}

MultipartPart MultipartPart::fileRange(std::string name, std::filesystem::path file, std::int64_t offset,
                                       std::int64_t length, std::string fileName, std::string contentType)
{
    MultipartPart part = filePart(std::move(name), std::move(file), std::move(fileName), std::move(contentType));
    // The flag, not the offset or length, marks a range part, so a range from 0 to the end stays
    // distinct from a whole file.
    part.range = true;
    part.offset = offset;
    part.length = length;
    return part;
}

MultipartPart MultipartPart::filePart(std::string name, std::filesystem::path file, std::string fileName,
                                      std::string contentType)
{
    MultipartPart part;
    part.name = std::move(name);
    part.file = std::move(file);
    part.fileName = std::move(fileName);
    part.contentType = std::move(contentType);
    return part;
}

HttpBody HttpBody::bytes(std::string data, std::string contentType)
{
    HttpBody body;
    body.kind_ = Kind::Bytes;
    body.data_ = std::move(data);
    body.contentType_ = std::move(contentType);
    return body;
}

HttpBody HttpBody::form(HttpFields fields)
{
    HttpBody body;
    body.kind_ = Kind::Form;
    // Encoded before the move below empties `fields`. The body keeps both forms: the encoded text
    // in data() and the raw pairs in formFields().
    body.data_ = encodeFields(fields);
    body.fields_ = std::move(fields);
    body.contentType_ = "application/x-www-form-urlencoded";
    return body;
}

// contentType() stays empty for this kind; the content types given to the parts remain with the
// parts.
HttpBody HttpBody::multipart(std::vector<MultipartPart> parts)
{
    HttpBody body;
    body.kind_ = Kind::Multipart;
    body.parts_ = std::move(parts);
    return body;
}

HttpBody HttpBody::file(std::filesystem::path path, std::string contentType, std::int64_t offset, std::int64_t length)
{
    HttpBody body;
    body.kind_ = Kind::File;
    body.file_ = std::move(path);
    body.contentType_ = std::move(contentType);
    // A negative offset means the start of the file. The length is kept as given, because a
    // negative one has its own meaning: all to the end.
    body.offset_ = std::max<std::int64_t>(offset, 0);
    body.length_ = length;
    return body;
}

std::filesystem::path HttpDownload::partialPath() const
{
    auto partial = destination;
    // += appends to the name itself, where /= would add a path component: "/d/a.zip" gives
    // "/d/a.zip.yvpart", in the same folder as the destination.
    partial += ".yvpart";
    return partial;
}

} // namespace platform
