/*
 * Turns an HTTP answer into one log line with secret-looking values masked. Both line builders
 * send the URL through path and the body through body, which parses the JSON, masks the parsed
 * tree in place, writes it back compactly and shortens the text last. Masking needs the whole
 * tree, so it cannot follow the cut, after which the text may no longer parse.
 */
#include "app/rest/YVAnswerLogText.h"

#include "platform/files/JsonText.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>

namespace {

constexpr const char* kRedacted = "<redacted>";

std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes of non-ASCII text can be as plain char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool isSecretKey(std::string_view key)
{
    static constexpr std::array<std::string_view, 8> kWords = {"cookie", "token",  "session",    "password",
                                                               "passwd", "secret", "credential", "authorization"};
    const std::string lower = lowerCase(key);
    // "ses" counts only as the whole key or as an ending after an underscore, so "A_SES" matches
    // but "uses" does not; the words below match anywhere, as in "accessToken".
    if (lower.ends_with("_ses") || lower == "ses")
        return true;
    return std::any_of(kWords.begin(), kWords.end(),
                       [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

bool looksLikeSessionCookie(const std::string& text)
{
    const std::string lower = lowerCase(text);
    return lower.find("_ses=") != std::string::npos || lower.find("set-cookie") != std::string::npos;
}

void redact(nlohmann::json& value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            // A match replaces the whole value, nested objects and lists included, while null
            // stays null and still shows that nothing was there.
            if (isSecretKey(it.key()) && !it.value().is_null())
                it.value() = kRedacted;
            else
                redact(it.value());
        }
    } else if (value.is_array()) {
        for (auto& element : value)
            redact(element);
    } else if (value.is_string() && looksLikeSessionCookie(value.get_ref<const std::string&>())) {
        value = kRedacted;
    }
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string cut(std::string text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    // text[limit] is the first byte dropped; while it is a continuation byte (10xxxxxx) the cut
    // moves back. With limit 256 and a three-byte character at 254 to 256, end becomes 254 and the
    // result has 257 bytes with the dots.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text + "...";
}

} // namespace

std::string YVAnswerLogText::body(std::string_view body)
{
    std::string failure;
    auto json = platform::parseJson(body, &failure);
    if (json.is_discarded())
        return fmt::format("<{} bytes, {}>", body.size(), failure);
    redact(json);
    // The replace handler substitutes invalid UTF-8, where the default one would throw.
    return cut(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kBodyLimit);
}

std::string YVAnswerLogText::path(std::string_view url)
{
    std::string_view rest = url;
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest.remove_prefix(scheme + 3);
        const auto slash = rest.find_first_of("/?#");
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest.empty() ? std::string("/") : std::string(rest);
}

std::string YVAnswerLogText::withheldAnswer(long long code, long status, std::string_view url, std::string_view body)
{
    // Qualified because the parameter body hides the method of that name.
    return fmt::format("{} error, result={} (status {}, path {})", code, YVAnswerLogText::body(body), status,
                       path(url));
}

std::string YVAnswerLogText::answer(long status, std::string_view url, std::string_view body)
{
    return fmt::format("status {}, path {}, body {}", status, path(url), YVAnswerLogText::body(body));
}
