/*
 * Turns the running thread's return addresses into symbol strings, starting at the caller's frame,
 * which callerFrameIndex() finds by matching the return address.
 */
#include "platform/core/CallStack.h"

#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace platform {

std::vector<std::string> callStackSymbols()
{
    constexpr int kMaxFrames = 64;
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    const std::size_t first = callerFrameIndex(frames, count, __builtin_return_address(0));
    if (count <= 0 || first >= static_cast<std::size_t>(count))
        return {};
    const std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
    if (!symbols)
        return {};
    return std::vector<std::string>(symbols.get() + first, symbols.get() + count);
}

std::size_t callerFrameIndex(void* const* frames, int count, const void* returnAddress)
{
    for (int at = 0; at < count; ++at)
        if (frames[at] == returnAddress)
            return static_cast<std::size_t>(at);
    // Index 1 drops frame 0; with a count of 1 it equals the count, so callStackSymbols() returns
    // an empty list.
    return count > 0 ? 1 : 0;
}

} // namespace platform
