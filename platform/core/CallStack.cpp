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
    if (count <= 1)
        return {};
    const std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
    if (!symbols)
        return {};
    return std::vector<std::string>(symbols.get() + 1, symbols.get() + count);
}

} // namespace platform
