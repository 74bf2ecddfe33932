/*
 * Helpers that turn bytes into a lowercase hexadecimal MD5 text and test a text against a regular
 * expression.
 */
#include "VantorSDK/Network/VantorDataHelper.h"

#include <openssl/evp.h>

#include <regex>

std::string VantorDataHelper::md5Text(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest gives an empty text.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0x3F becomes "3f".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

bool VantorDataHelper::stringIsValid(const std::string& text, const std::string& pattern)
{
    try {
        // A match anywhere is enough; checking the whole text takes "^" and "$" in the pattern.
        return std::regex_search(text, std::regex(pattern));
    } catch (const std::regex_error&) {
        return false;
    }
}
