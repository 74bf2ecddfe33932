#pragma once

#include <source_location>
#include <string>

// The framework's log lines: each goes to the log delegate of the shared manager as a LogInfo of its call
// site, and is dropped when there is none. Never pass a token, cookie value or password.
namespace kplog {

void info(std::string message, std::source_location where = std::source_location::current());
void error(std::string message, std::source_location where = std::source_location::current());
void debug(std::string message, std::source_location where = std::source_location::current());

} // namespace kplog
