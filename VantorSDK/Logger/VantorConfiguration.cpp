/*
 * Checks and normalises what a logger is set up with: server URL, project version and custom
 * attributes. create() rejects a bad version outright, while a refused server only leaves
 * reportServer empty. Attribute changes that break a rule are logged and dropped, except that an
 * overlong value is shortened. Added attributes and removed keys are kept as two collections that
 * the add and remove methods hold apart, so a key is not in both.
 */
#include "VantorSDK/Logger/VantorConfiguration.h"

#include "VantorSDK/Core/VantorConstants.h"
#include "VantorSDK/Core/VantorLocalLogger.h"
#include "VantorSDK/Network/VantorDataHelper.h"
#include "platform/core/AsciiCase.h"

#include <algorithm>
#include <atomic>

namespace {

// Off by default; atomic because it is shared by the whole process and may be set on one thread
// while another formats a server.
std::atomic<bool> allowPlainHttpLoopback{false};

// Case is ignored, so a reserved key cannot be taken by spelling it with other capitals.
template <typename List> bool listContains(const List& list, const std::string& key)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const char* entry) { return platform::equalsIgnoringAsciiCase(key, entry); });
}

bool isLoopbackHost(const std::string& hostAndRest)
{
    std::string host = hostAndRest.substr(0, hostAndRest.find_first_of("/?#"));
    // A bracketed IPv6 host has colons of its own, so it is cut at the bracket instead of the port
    // colon: "[::1]:8080/x" gives "::1".
    if (host.starts_with("["))
        host = host.substr(1, host.find(']') - 1);
    else
        host = host.substr(0, host.find(':'));
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

} // namespace

std::optional<VantorConfiguration> VantorConfiguration::create(const std::string& server, const std::string& txtToken,
                                                               const std::string& projVersion)
{
    // The version must start with a letter or digit; after that "-", "_" and "." are allowed too.
    // "1.2-rc_1" fits the pattern, ".1" and an empty string do not.
    if (!VantorDataHelper::stringIsValid(projVersion, "^[a-zA-Z0-9][a-zA-Z0-9-_\\.]*$")) {
        VantorDiagLog(4, "init failed,projVersion:{} is invalid, only allow to include a-z,A-Z,0-9 and .", projVersion);
        return std::nullopt;
    }
    VantorConfiguration configuration;
    configuration.reportServer = formatServer(server);
    configuration.txtToken = txtToken;
    configuration.projVersion = projVersion;
    return configuration;
}

void VantorConfiguration::setAllowPlainHttpLoopback(bool allow)
{
    allowPlainHttpLoopback = allow;
}

std::string VantorConfiguration::formatServer(const std::string& server)
{
    std::string url = server;
    if (url.starts_with("http://")) {
        if (!allowPlainHttpLoopback || !isLoopbackHost(url.substr(7))) {
            VantorDiagLog(4, "the log server {} is refused: records are only sent over https", server);
            return {};
        }
    } else if (!url.starts_with("https://")) {
        url = "https://" + url;
    }
    // The last path component of the URL (the host when there is no path).
    const std::string withoutQuery = url.substr(0, url.find_first_of("?#"));
    // The separator is certain to be found, since every URL that gets this far has a scheme.
    std::string path = withoutQuery.substr(withoutQuery.find("://") + 3);
    const auto slash = path.find('/');
    path = slash == std::string::npos ? std::string() : path.substr(slash);
    while (path.size() > 1 && path.ends_with("/"))
        path.pop_back();
    // Without any slash, npos + 1 wraps to 0 and the component is the empty path, so a bare host
    // gets "/_store" as well.
    const std::string last = path.substr(path.rfind('/') + 1);
    if (!last.ends_with("_store")) {
        std::string base = withoutQuery;
        while (base.ends_with("/"))
            base.pop_back();
        url = base + "/_store" + url.substr(withoutQuery.size());
    }
    return url;
}

std::string VantorConfiguration::maskedToken(const std::string& token)
{
    // For up to 8 characters, showing four at each end would reveal the whole token, so only the
    // start is shown. The run of 25 stars is fixed and does not give the length away.
    if (token.size() <= 8)
        return token.substr(0, std::min<size_t>(4, token.size())) + std::string(25, '*');
    return token.substr(0, 4) + std::string(25, '*') + token.substr(token.size() - 4);
}

bool VantorConfiguration::isImmutableKey(const std::string& key)
{
    return listContains(VANTOR_IMMUTABLE_KEYS, key);
}

bool VantorConfiguration::isUnrewriteableKey(const std::string& key)
{
    return listContains(VANTOR_UNREWRITEABLE_KEYS, key);
}

// An ASCII letter, then ASCII letters, digits, '-' and '_'. Checked by hand: every attribute of every record
// asks, and a regular expression compiled for each call cost more than the record's other work.
bool VantorConfiguration::isValidKey(const std::string& key)
{
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto rest = [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_'; };
    return !key.empty() && letter(key.front()) && std::all_of(key.begin() + 1, key.end(), rest);
}

void VantorConfiguration::addAttribute(const std::string& key, const std::string& value)
{
    // Works on a copy that is stored only after every check has passed, so a refused call changes
    // nothing.
    auto added = addedAttributes_;
    for (const auto& removed : removedKeys_)
        added.erase(removed);
    // The count is tested before the key is looked at, so at the limit even a new value for an
    // existing key is refused.
    if (added.size() >= kMaxAttributes) {
        VantorDiagLog(4,
                      "Failed to add, the number(current number {}) of custom fields for each logger cannot exceed 40",
                      added.size());
        return;
    }
    if (key.size() > kMaxKeyLength) {
        VantorDiagLog(4, "Failed to add, The length(current length {}) of key '{}' cannot exceed 64", key.size(), key);
        return;
    }
    if (!isValidKey(key)) {
        VantorDiagLog(4, "'{}' is invalid, only allow to include a-z,A-Z,0-9, and start with alphabet", key);
        return;
    }
    if (isImmutableKey(key) || isUnrewriteableKey(key)) {
        VantorDiagLog(4, "'{}' is a reserved field of Vantor, you cannot use it", key);
        return;
    }
    std::string text = value;
    if (text.size() > kMaxValueLength) {
        VantorDiagLog(4,
                      "The length({}) of the value for the key '{}' exceeds 30k, and the first 30k will be "
                      "intercepted and used",
                      text.size(), key);
        text.resize(kMaxValueLength);
    }
    added[key] = text;
    addedAttributes_ = std::move(added);
    // Adding a key again cancels its earlier removal, however many times it was removed.
    std::erase(removedKeys_, key);
}

void VantorConfiguration::removeAttribute(const std::string& key)
{
    if (isImmutableKey(key)) {
        VantorDiagLog(4, "'{}' is a reserved field of Vantor, you cannot remove it", key);
        return;
    }
    // The key is recorded even if it was never added here. Only immutable keys are refused; the
    // unrewriteable ones, which addAttribute() turns away, may be removed.
    removedKeys_.push_back(key);
    addedAttributes_.erase(key);
}
