#pragma once

// The upload-server record of a login: the deployment's upload host (through the environment's host
// rewriting) with its IPv4 address and the port 443.

#include "app/foundation/YVLogin.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>

class YVEMSCMSInfo
{
public:
    YVEMSCMSInfo() = delete;

    static constexpr std::chrono::seconds kLookupBound{10};

    // {"serverip", "serverport", "serverdomain"}; "serverip" is "" when the lookup failed. None without a
    // login.
    static std::optional<std::map<std::string, std::string>>
    getCmsInfoWithUserInfo(const std::optional<YVLogin>& login);
    // The first IPv4 address of the host in dotted form. A host the HTTP transport maps elsewhere answers
    // its mapped address without a lookup; a lookup that takes longer than the bound answers none.
    static std::optional<std::string> queryIpWithDomain(const std::string& host,
                                                        std::chrono::milliseconds bound = kLookupBound);
};
