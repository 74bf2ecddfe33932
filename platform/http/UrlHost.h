#pragma once

#include <string>
#include <string_view>

namespace platform {

// The host of an "scheme://[user@]host[:port]/…" address, lower case, without the brackets of an IPv6
// literal; empty when the address has no scheme or no host.
std::string urlHost(std::string_view url);

} // namespace platform
