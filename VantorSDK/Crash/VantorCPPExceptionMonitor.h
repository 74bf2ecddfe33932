#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Uncaught C++ exceptions. Every throw of the program passes the library's __cxa_throw, which keeps the throw
// site's frames on the throwing thread (at most 128) and then throws through the runtime's own. The terminate
// handler hands the exception's demangled type, its message and those frames to the completion, then lets the
// former terminate handler end the process (or aborts).
class VantorCPPExceptionMonitor
{
public:
    static constexpr size_t kMaxFrames = 128;
    using Completion =
        std::function<void(const std::string& typeName, const std::string& reason, void* const* frames, size_t count)>;

    // Installs the terminate handler once per process; the first completion stays.
    static void start(Completion completion);
    static bool isStarted();
    // The return addresses of the calling thread's last throw, without the recorder's own; empty before start.
    static std::vector<void*> lastThrowFrames();
    // The demangled form of a type name; the name itself when it does not demangle.
    static std::string demangle(const char* name);
};
