#pragma once

#include "platform/core/SourceLocation.h"

#include <string>

// The framework's log lines: each goes to the log delegate of the shared manager as a LogInfo of its call
// site, and is dropped when there is none. Never pass a token, cookie value or password.
namespace kplog {

void info(std::string message, platform::SourceLocation where = platform::SourceLocation::current());
void error(std::string message, platform::SourceLocation where = platform::SourceLocation::current());
void debug(std::string message, platform::SourceLocation where = platform::SourceLocation::current());

} // namespace kplog
