/*
 * Builds the text of an HTTP/1.1 request in pieces: the setValue overloads append header lines and
 * encoded query pairs to two growing strings, and serializedData joins them with the command and
 * URL. Since they only append, fields come out in call order and a repeated name appears twice.
 * The command decides whether the query pairs go into the target or the body.
 */
#include "app/rest/YVRequest.h"

#include "app/logging/YVLog.h"
#include "platform/http/HttpRequest.h"

#include <fmt/format.h>

namespace {

constexpr std::string_view kResourceNameKey = "resourceName";
// The punctuation a URL host allows, less "&", "=" and "+": in a query those would end the value, start
// another or turn into a space on a server that decodes forms ("+09:00" in a time would lose its sign).
constexpr std::string_view kHostAllowedPunctuation = "!$'()*,-.:;[]_~";

bool holdsLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

bool isHostAllowed(unsigned char c)
{
    // Plain ASCII ranges, so bytes of 0x80 and above, as in UTF-8 text, are not kept.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return c != '\0' && kHostAllowedPunctuation.find(static_cast<char>(c)) != std::string_view::npos;
}

} // namespace

void YVRequest::setValue(const std::optional<std::string>& value, const HeaderField& forHeaderField)
{
    const std::string& name = forHeaderField.name;
    if (name.empty())
        return;
    const std::string text = value.value_or(std::string());
    if (holdsLineBreak(name) || holdsLineBreak(text)) {
        // Only the name is logged: the value may be a cookie.
        YVLogError(YVLogCategoryFileUpload, "header field {} refused: it holds a line break", name);
        return;
    }
    mHeaders += fmt::format("{}: {}\r\n", name, text);
}

void YVRequest::setValue(std::string_view value, const ParameterField& forParameterField)
{
    const std::string& key = forParameterField.key;
    const std::string encoded = key == kResourceNameKey ? platform::percentEncode(value) : encodeHostAllowed(value);
    if (!mParameters.empty())
        mParameters += '&';
    mParameters += key;
    mParameters += '=';
    mParameters += encoded;
}

void YVRequest::setValue(std::int64_t value, const ParameterField& forParameterField)
{
    // The temporary string lives until this call returns, so the view into it stays valid.
    setValue(std::string_view(std::to_string(value)), forParameterField);
}

std::string YVRequest::serializedData(std::int64_t extraBodyLength) const
{
    std::string target = mURL;
    std::optional<std::string> body = mBody;
    // A PUT gets the "?" even with no parameters, and keeps mBody; a GET gets it only when there
    // are some.
    if (mCommand == "PUT" || (mCommand == "GET" && !mParameters.empty())) {
        target += '?';
        target += mParameters;
    } else if (!mParameters.empty()) {
        // For other commands, such as POST, the parameters become the body and replace one given
        // to setBody.
        body = mParameters;
    }
    std::string data = fmt::format("{} {} HTTP/1.1\r\n", mCommand, target);
    data += mHeaders;
    if (body) {
        // A 10-byte body with an extraBodyLength of 1000 announces 1010 bytes.
        data += fmt::format("Content-Length: {}\r\n\r\n", static_cast<std::int64_t>(body->size()) + extraBodyLength);
        data += *body;
    } else {
        data += "\r\n";
    }
    return data;
}

std::string YVRequest::encodeHostAllowed(std::string_view text)
{
    return platform::percentEncode(text, isHostAllowed);
}
