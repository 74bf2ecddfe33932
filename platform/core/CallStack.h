#pragma once

#include <string>
#include <vector>

namespace platform {

// The symbols of this thread's live call stack, innermost first, without this function's own frame;
// empty when none can be made.
std::vector<std::string> callStackSymbols();

} // namespace platform
