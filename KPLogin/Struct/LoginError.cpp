/*
 * Builds the log text of an error from a name table, adding the payload in brackets for the kinds
 * that carry one, as in "custom(text)".
 */
#include "KPLogin/Struct/LoginError.h"

#include <array>
#include <string_view>

namespace {

// Follows the order of Kind, whose number is the index; a new kind needs its name at the same
// position.
constexpr std::array<std::string_view, 11> kNames{
    "loginFailed",
    "unAuthentication",
    "webFailProvisionalNavigation",
    "custom",
    "needSetupBeforeCall",
    "invalidAccountType",
    "needLoginBeforeCall",
    "maxRetried",
    "userInfoError",
    "tokenExpired",
    "tokenError",
};

bool hasPayload(LoginError::Kind kind)
{
    using K = LoginError::Kind;
    return kind == K::loginFailed || kind == K::unAuthentication || kind == K::webFailProvisionalNavigation ||
           kind == K::custom;
}

} // namespace

std::string LoginError::description() const
{
    std::string text(kNames[static_cast<std::size_t>(kind)]);
    if (hasPayload(kind))
        text += "(" + payload + ")";
    return text;
}
