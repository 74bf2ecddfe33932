#pragma once

#include "KPLogin/Struct/DomainACL.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The logged-in user as the auth service describes it.
struct LoginUserInfo
{
    std::int64_t userNo = 0;
    std::int64_t domainId = 0;
    std::int64_t tenantId = 0;
    std::string email;
    bool isUseDomainAcl = false;
    std::vector<DomainACL> domainAclList;

    // A negative user number becomes 0, a missing e-mail empty text.
    static LoginUserInfo make(std::int64_t userNo, std::int64_t domainId, std::int64_t tenantId,
                              std::optional<std::string> email, bool isUseDomainAcl,
                              std::vector<DomainACL> domainAclList);

    // From the query of the login success page (a JSON object of text keys); what does not read becomes 0,
    // empty text, false or an empty list, so every input gives a record.
    static std::optional<LoginUserInfo> fromDictionary(const nlohmann::json& dictionary);

    // "userIdNo", "domainId", "tenantId", "email", "useDomainAclYn" ("Y"/"N") and "domainAclList".
    nlohmann::json rawValue() const;
};
