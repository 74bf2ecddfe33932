#include "app/rest/URLQueryEncoding.h"

#include "app/rest/YVQueryText.h"

namespace {

bool staysUnescaped(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '?' || c == '/';
}

} // namespace

std::string URLQueryEncoding::escape(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (staysUnescaped(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

YVNetworkResult<platform::HttpRequest> URLQueryEncoding::encode(platform::HttpRequest request,
                                                                const YVParameters& parameters)
{
    return YVQueryText::encode(std::move(request), parameters, &URLQueryEncoding::escape);
}
