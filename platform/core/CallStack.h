#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// The symbols of this thread's live call stack, innermost first, without this function's own frame;
// empty when none can be made.
std::vector<std::string> callStackSymbols();

// Where the frames of a backtrace() taken in a function start at its caller: the index of `returnAddress` (that
// function's __builtin_return_address(0)). A tool that wraps backtrace() (the sanitizers do) puts frames of its
// own before the function's; when the address is not found, only the first frame (the function's own) is
// left out. Safe in a signal handler.
std::size_t callerFrameIndex(void* const* frames, int count, const void* returnAddress);

} // namespace platform
