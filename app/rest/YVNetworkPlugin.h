#pragma once

// Prepares each typed request before it is sent: the domain lookup gets a 10 s time-out, the storage
// server 300 s, every other target keeps the session's 30 s. Time-outs are idle time-outs (connecting,
// or no byte moving for that long), never a limit on a whole transfer. Keeps no state.

#include "app/rest/YVApiTargetType.h"

#include "platform/http/HttpRequest.h"

#include <chrono>

class YVNetworkPlugin
{
public:
    static constexpr std::chrono::seconds kDomainLookupTimeout{10};
    static constexpr std::chrono::seconds kStorageTimeout{300};

    static platform::HttpRequest prepare(platform::HttpRequest request, const YVApiTargetType& target);
};
