#pragma once

#include <string>

// Why a login or a token operation failed. It carries no text of its own: the host formats it; the
// framework's log lines use description() (case name and payload).
struct LoginError
{
    enum class Kind {
        loginFailed,
        unAuthentication,
        webFailProvisionalNavigation,
        custom,
        needSetupBeforeCall,
        invalidAccountType,
        needLoginBeforeCall,
        maxRetried,
        userInfoError,
        tokenExpired,
        tokenError,
    };

    Kind kind = Kind::custom;
    // loginFailed: the refused response's URL; unAuthentication: the request; the others with a payload: the
    // error text.
    std::string payload;

    static LoginError make(Kind kind, std::string payload = {}) { return {kind, std::move(payload)}; }

    std::string description() const;

    bool operator==(const LoginError&) const = default;
};
