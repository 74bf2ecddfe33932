#pragma once

// The result of one login: the result code, the session cookie and who logged in. Unset texts read as
// empty strings, except the cookie, which reads as absent.

#include "app/foundation/YVRecordProperty.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class YVLogin
{
public:
    using Superclass = void;
    static constexpr std::string_view className = "YVLogin";
    // resultCode, cookie, qevSes, domain, domainID, userID, userIDNo.
    static std::span<const YVRecordProperty<YVLogin>> declaredProperties();

    std::int32_t resultCode() const { return resultCode_; }
    void setResultCode(std::int32_t resultCode) { resultCode_ = resultCode; }

    // The cookie header text of the login.
    const std::optional<std::string>& cookie() const { return cookie_; }
    void setCookie(std::optional<std::string> cookie) { cookie_ = std::move(cookie); }

    // Value of the web login cookie.
    std::string qevSes() const { return qevSes_.value_or(std::string()); }
    void setQevSes(std::optional<std::string> qevSes) { qevSes_ = std::move(qevSes); }

    std::string domain() const { return domain_.value_or(std::string()); }
    void setDomain(std::optional<std::string> domain) { domain_ = std::move(domain); }

    std::string domainID() const { return domainID_.value_or(std::string()); }
    void setDomainID(std::optional<std::string> domainID) { domainID_ = std::move(domainID); }

    // Login id of the user.
    std::string userID() const { return userID_.value_or(std::string()); }
    void setUserID(std::optional<std::string> userID) { userID_ = std::move(userID); }

    // Numeric user id, as text.
    std::string userIDNo() const { return userIDNo_.value_or(std::string()); }
    void setUserIDNo(std::optional<std::string> userIDNo) { userIDNo_ = std::move(userIDNo); }

    // Forgets the cookie and the user id; the other fields stay.
    void clearState()
    {
        cookie_.reset();
        userID_.reset();
    }

private:
    std::int32_t resultCode_ = 0;
    std::optional<std::string> cookie_;
    std::optional<std::string> qevSes_;
    std::optional<std::string> domain_;
    std::optional<std::string> domainID_;
    std::optional<std::string> userID_;
    std::optional<std::string> userIDNo_;
};
