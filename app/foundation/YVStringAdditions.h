#pragma once

// Stateless helpers on text and bytes that the whole application calls: the hex cipher, Base64 and
// base-62 encoders, three percent-encoders, SHA-256 text, tests for missing values and small string
// conversions. Text is UTF-8 in std::string; bytes are std::vector<std::uint8_t>. Where the result can
// be missing, it is a std::optional; the JSON null value stands for the "null value" of dictionaries.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class YVStringAdditions
{
public:
    // Cipher and hex. The cipher is AES-128 in ECB mode: it only obfuscates (a peer decodes it with the
    // same built-in key); never use it where secrecy matters.
    static std::optional<std::string> AESEncrypt(std::string_view text, std::string_view key);
    static std::optional<std::string> AESDecrypt(std::string_view hexText, std::string_view key);
    static std::string hexStringFromData(std::span<const std::uint8_t> data);
    static std::vector<std::uint8_t> dataForHexString(std::string_view text);

    // Base64 (standard alphabet, "=" padding) and base-62.
    static std::string encode(const std::uint8_t* input, std::size_t length);
    static std::string base64StringFromData(std::span<const std::uint8_t> data);
    static std::string base64String(std::string_view text);
    static std::string converTo62String(std::int64_t number);

    // Percent encoding: every encoded character becomes the escapes of its UTF-8 bytes (upper-case hex).
    // Leaves only : / ? & = ; + ! @ # $ ( ) ' , * unchanged; invalid UTF-8 comes back unchanged.
    static std::string URLEncodedString(std::string_view text);
    static std::string urlEncoderString(std::string_view text) { return URLEncodedString(text); }
    // Leaves only ! * ' ( ) ; : @ & = + $ , / ? % # [ ] unchanged; nullopt for invalid UTF-8.
    static std::optional<std::string> encode(std::string_view text);
    // Converts to precomposed form, then encodes only the query-breaking characters (see the .cpp);
    // nullopt for invalid UTF-8.
    static std::optional<std::string> encodeParam(std::string_view text);
    // Percent-decoding; nullopt when an escape is malformed or the result is not UTF-8.
    static std::optional<std::string> URLDecodedString(std::string_view text);
    static std::optional<std::string> urlDecoderString(std::string_view text) { return URLDecodedString(text); }
    // Every "+" becomes a space, then percent-decoding.
    static std::optional<std::string> decode(std::string_view text);

    // 64 lower-case hex digits of SHA-256 over the text up to its first NUL byte.
    static std::string stringBySHA256(std::string_view text);

    // Presence tests on values read from dictionaries and answers: a value is missing when it is the null
    // value or the empty string (plain text converts to a JSON string).
    static bool isValidString(const nlohmann::json& value);
    static bool isEmpty(const nlohmann::json& value);
    // NO for the null value (and anything else that is not text), YES for every text, the empty one too.
    static bool isValidResouceKey(const nlohmann::json& value);
    // YES when `text` is present and occurs in `receiver` (the empty text occurs nowhere).
    static bool isContainByString(std::string_view receiver, std::optional<std::string_view> text);
    // YES when the whole text looks like an e-mail address.
    static bool isValidateEmail(std::string_view text);
    // Equality and prefix test after converting both texts to decomposed form (NFD).
    static bool isEncodeStringEqualToEncodeString(std::string_view text, std::string_view other);
    static bool isEncodeStringHasPrefixEncodeString(std::string_view text, std::string_view prefix);
    // YES when the path lies directly in the "files" folder of a freedesktop Trash, where trashed items
    // are kept: "Trash/files", ".Trash-<uid>/files" or ".Trash/<uid>/files".
    static bool isInTrash(std::string_view path);
    // YES when a user-perceived character of the text starts with an emoji code point.
    static bool stringContainsEmoji(std::string_view text);

    // Small conversions.
    static std::string stringByDeletingTrailingSlash(std::string_view text);
    static std::string stringByDeletingPrefixSlash(std::string_view text);
    // Drops trailing characters that are in `characterSet` (code points).
    static std::string stringByTrimmingRightCharactersInSet(std::string_view text, std::u32string_view characterSet);
    // Drops leading and trailing white space and line breaks.
    static std::string trim(std::string_view text);
    // "a=1&b=2" as {a: 1, b: 2}; a part without "=" maps to itself, a later key wins.
    static std::map<std::string, std::string> stringToDictionary(std::string_view text);
    // Whole seconds since 1970 of the text read with the date pattern (default
    // "yyyy-MM-dd'T'HH:mm:ssZZZZZ"); 0 when it does not parse.
    static std::int64_t stringToTimestamp(std::string_view text, std::optional<std::string_view> format = {});
    // The JSON value of the text; nullopt when it is not JSON.
    static std::optional<nlohmann::json> JSONValue(std::string_view text);
    // The leading decimal integer of the text (white space and a sign allowed before it), clamped to the
    // 64-bit range; 0 when there is none.
    static std::int64_t longValue(std::string_view text);

    // The readable name of a type encoding: "i" is "int", "@\"NSString\"" is "NSString", "^i" is "int *";
    // an encoding it does not know is its own name.
    static std::string decodeType(std::string_view typeEncoding);
};
