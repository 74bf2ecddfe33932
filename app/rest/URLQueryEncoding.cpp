/*
 * Supplies the escaping rule of the typed query form and leaves building the query to
 * YVQueryText::encode, which receives escape as a function pointer.
 */
#include "app/rest/URLQueryEncoding.h"

#include "app/rest/YVQueryText.h"
#include "platform/http/HttpRequest.h"

namespace {

// "&" and "=" are not exempted, so the value "a&b" becomes "a%26b" and stays one value.
bool staysUnescaped(unsigned char c)
{
    return platform::isUnreservedCharacter(c) || c == '?' || c == '/';
}

} // namespace

std::string URLQueryEncoding::escape(std::string_view text)
{
    return platform::percentEncode(text, staysUnescaped);
}

YVNetworkResult<platform::HttpRequest> URLQueryEncoding::encode(platform::HttpRequest request,
                                                                const YVParameters& parameters)
{
    return YVQueryText::encode(std::move(request), parameters, &URLQueryEncoding::escape);
}
