/*
 * Loads the session file and checks it before anything else uses it. read() fetches the bytes and
 * limits their size, and fromJson() checks the cookies, the ids and the upload-server facts in
 * that order. The first fault ends the work with an error that names the key or the file, and no
 * partly filled session is returned.
 */
#include "app/shell/YVHeadlessSession.h"

#include "platform/files/JsonText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

constexpr std::size_t kMaxSessionFileSize = 1024 * 1024;

// Texts that go into a Cookie header line: no separators, no control characters.
bool isCookieText(const std::string& text, bool isName)
{
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and pass
    // for a control character. A value may hold "=" and spaces, a name may not, since the first
    // "=" ends the name in the header.
    return std::none_of(text.begin(), text.end(), [isName](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f || c == ';' || (isName && (c == '=' || c == ' '));
    });
}

bool isDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A member that must be a non-empty text; numbers are taken as their decimal text.
std::optional<std::string> textMember(const nlohmann::json& object, const char* key)
{
    // The number 12 and the text "12" both give "12". A fraction, a boolean, null or an empty text
    // counts as missing.
    const auto found = object.find(key);
    if (found == object.end())
        return std::nullopt;
    if (found->is_number_integer())
        return std::to_string(found->get<long long>());
    if (!found->is_string() || found->get_ref<const std::string&>().empty())
        return std::nullopt;
    return found->get<std::string>();
}

} // namespace

std::optional<YVHeadlessSession> YVHeadlessSession::fromJson(const std::string& text, std::string& error)
{
    const nlohmann::json json = platform::parseJson(text);
    if (!json.is_object()) {
        error = "the session is no JSON object";
        return std::nullopt;
    }
    YVHeadlessSession session;
    const auto cookies = json.find("cookies");
    if (cookies == json.end() || !cookies->is_array() || cookies->empty()) {
        error = "the session has no \"cookies\" list";
        return std::nullopt;
    }
    // One unusable cookie refuses the whole session. The message does not say which one, so that
    // no cookie text gets into it.
    for (const auto& cookie : *cookies) {
        const auto name = cookie.is_object() ? textMember(cookie, "name") : std::nullopt;
        const auto value = cookie.is_object() ? textMember(cookie, "value") : std::nullopt;
        if (!name || !value || !isCookieText(*name, true) || !isCookieText(*value, false)) {
            error = "a cookie of the session has no usable \"name\" and \"value\"";
            return std::nullopt;
        }
        session.cookies.emplace_back(*name, *value);
    }
    // Pairs the keys with the fields they fill, so the three ids share one check and one error
    // text.
    for (const auto& [key, field] : {std::pair{"userId", &session.userId}, std::pair{"userIdNo", &session.userIdNo},
                                     std::pair{"domainId", &session.domainId}}) {
        const auto value = textMember(json, key);
        if (!value) {
            error = std::string("the session has no \"") + key + "\"";
            return std::nullopt;
        }
        *field = *value;
    }
    // The id becomes a folder name, so digits only also keeps out separators and "..". A JSON
    // number -5 arrives here as "-5" and is refused.
    if (!isDigits(session.userIdNo)) {
        error = "the session's \"userIdNo\" is not a number";
        return std::nullopt;
    }
    const auto cms = json.find("cmsInfo");
    if (cms == json.end() || !cms->is_object() || !textMember(*cms, "serverdomain")) {
        error = "the session has no \"cmsInfo\" with a \"serverdomain\"";
        return std::nullopt;
    }
    // Only "serverdomain" is required. Other members are kept when they are texts or integers and
    // dropped silently otherwise: "serverport": 443 is kept as "443", a nested object is left out.
    for (const auto& [key, value] : cms->items()) {
        if (const auto member = textMember(*cms, key.c_str()))
            session.cmsInfo[key] = *member;
    }
    return session;
}

std::optional<YVHeadlessSession> YVHeadlessSession::read(const std::string& file, std::string& error)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "the session file " + file + " cannot be read";
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    // Checked before parsing; a file of exactly 1 MiB still passes.
    if (content.str().size() > kMaxSessionFileSize) {
        error = "the session file " + file + " is too large";
        return std::nullopt;
    }
    // Puts the file's name before the message, as in "s.json: the session is no JSON object".
    auto session = fromJson(content.str(), error);
    if (!session)
        error = file + ": " + error;
    return session;
}
