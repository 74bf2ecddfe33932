/*
 * Checks and converts login text: pattern matching through ICU, JSON parsing, keyed hashing and
 * URL query splitting. The functions share no state and report failure as false or an empty
 * optional, while a bad query item is simply left out. isPhoneType builds on _isValidateByRegex,
 * and queryDictonary passes both halves of an item through removingPercentEncoding.
 */
#include "KPLogin/Library/CocoaExtension/KPStringExtension.h"

#include "KPLogin/Controller/KPLog.h"
#include "platform/core/HexDigits.h"
#include "platform/files/JsonText.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

bool isPhoneType(std::string_view text, bool isPemraFlavour)
{
    if (isPemraFlavour)
        return false;
    // The pattern alone accepts the empty text, so the length test is what sets a minimum. Dashes
    // count towards it: "12-3456" passes with six digits.
    return _isValidateByRegex(text, "([0-9]-?)*") && text.size() >= 7;
}

bool _isValidateByRegex(std::string_view text, std::string_view pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))), 0,
        status));
    if (U_FAILURE(status) || !compiled)
        return false;
    const icu::UnicodeString subject =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The matcher keeps a reference to subject rather than a copy, so subject must be a named
    // object that outlives it.
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(subject, status));
    if (U_FAILURE(status) || !matcher)
        return false;
    const bool matched = matcher->matches(status);
    return U_SUCCESS(status) && matched;
}

std::optional<nlohmann::json> jsonValue(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::string failure;
    nlohmann::json value = platform::parseJson(text, &failure);
    if (value.is_discarded()) {
        kplog::error("NSJSONSerialization error: " + failure);
        return std::nullopt;
    }
    // A bare number, string or null is valid JSON but is refused here, so a returned value is
    // always a container.
    if (!value.is_array() && !value.is_object()) {
        kplog::error("NSJSONSerialization error: the top-level value is neither an array nor an object");
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> HMACSHA256Hash(std::string_view text, std::string_view key)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length))
        return std::nullopt;
    // Base64 turns each started group of three bytes into four characters: 32 digest bytes give 4
    // * ((32 + 2) / 3) = 44. EVP_EncodeBlock also writes a closing zero, which lands on the
    // string's own terminator.
    std::string encoded(4 * ((length + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(length));
    return encoded;
}

std::optional<std::string> removingPercentEncoding(std::string_view text)
{
    return platform::hex::decodePercentEscapes(text);
}

std::map<std::string, std::string> queryDictonary(std::string_view url)
{
    std::map<std::string, std::string> items;
    const std::size_t mark = url.find('?');
    if (mark == std::string_view::npos)
        return items;
    std::string_view query = url.substr(mark + 1);
    query = query.substr(0, query.find('#'));
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        // Splitting comes before decoding so that an encoded "&" or "=" stays inside its name or
        // value: "a=1&b=x%3Dy&c" gives a as "1" and b as "x=y", and drops c.
        const std::string_view item = query.substr(start, end - start);
        const std::size_t equals = item.find('=');
        if (equals != std::string_view::npos) {
            auto name = removingPercentEncoding(item.substr(0, equals));
            auto value = removingPercentEncoding(item.substr(equals + 1));
            if (name && value)
                items[*name] = *value;
        }
        start = end + 1;
    }
    return items;
}
