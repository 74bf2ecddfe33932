#pragma once

#include <optional>
#include <string>

// One request to the drive before sync starts, so that a program that cannot reach its server says why in
// one line instead of syncing with every request failing: the server's certificate is not valid for its
// host, the server cannot be reached, or it refused the session. Blocks for at most the bound.
namespace YVHeadlessProbe {

// Nothing when the server answered; else the cause, in words.
std::optional<std::string> reachServer();
// The words for a failure of the given domain, code and description.
std::string describeFailure(const std::string& domain, long long code, const std::string& description);

} // namespace YVHeadlessProbe
