#include "VantorSDK/Crash/VantorCPPExceptionMonitor.h"

#include "platform/core/CallStack.h"
#include "platform/core/NoDestructor.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>

namespace {

// The thrown type's parameter as each compiler declares __cxa_throw before us: gcc has it built in with a
// plain pointer, clang holds to <cxxabi.h>'s.
#ifdef __clang__
using ThrownType = std::type_info;
#else
using ThrownType = void;
#endif
using CxaThrow = void (*)(void*, ThrownType*, void (*)(void*));

// The frames of this thread's last throw, the thrower's first from `first` on; plain data, so a throw never
// allocates for it.
struct ThrowSite
{
    void* frames[VantorCPPExceptionMonitor::kMaxFrames];
    int count = 0;
    std::size_t first = 0;
};
thread_local ThrowSite lastThrow;

struct MonitorState
{
    std::once_flag lookup;
    CxaThrow next = nullptr;
    std::atomic<bool> terminateInstalled{false};
    std::terminate_handler former = nullptr;
    VantorCPPExceptionMonitor::Completion completion;
};

MonitorState& monitorState()
{
    static platform::NoDestructor<MonitorState> state;
    return *state;
}

CxaThrow nextCxaThrow()
{
    auto& state = monitorState();
    std::call_once(state.lookup, [&state] {
        state.next = reinterpret_cast<CxaThrow>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    });
    return state.next;
}

// The message of the current exception: what() of a standard exception, the characters of a string, none else.
std::string currentReason()
{
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (const std::exception* error) {
        return error ? error->what() : "";
    } catch (const std::string& text) {
        return text;
    } catch (const std::string* text) {
        return text ? *text : "";
    } catch (const char* text) {
        return text ? text : "";
    } catch (...) {
        return {};
    }
}

[[noreturn]] void endProcess(std::terminate_handler former)
{
    if (former)
        former();
    std::abort();
}

void cppTerminateHandler()
{
    auto& state = monitorState();
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type || !std::current_exception())
        endProcess(state.former);
    void* frames[VantorCPPExceptionMonitor::kMaxFrames];
    void* const* kept = frames;
    int count = 0;
    std::size_t first = 0;
    if (lastThrow.count > 0) {
        kept = lastThrow.frames;
        count = lastThrow.count;
        first = lastThrow.first;
    } else {
        count = ::backtrace(frames, static_cast<int>(VantorCPPExceptionMonitor::kMaxFrames));
        first = platform::callerFrameIndex(frames, count, __builtin_return_address(0));
    }
    // Without the recorder's (or this handler's) own frame.
    const std::size_t total = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (state.completion)
        state.completion(VantorCPPExceptionMonitor::demangle(type->name()), currentReason(), kept + first,
                         total - first);
    endProcess(state.former);
}

} // namespace

// Every throw of the program comes here first (the executable's definition comes before the runtime's).
// <cxxabi.h> already declares that it never returns.
extern "C" void __cxa_throw(void* object, ThrownType* type, void (*destructor)(void*))
{
    if (monitorState().terminateInstalled.load(std::memory_order_relaxed)) {
        lastThrow.count = ::backtrace(lastThrow.frames, static_cast<int>(VantorCPPExceptionMonitor::kMaxFrames));
        lastThrow.first = platform::callerFrameIndex(lastThrow.frames, lastThrow.count, __builtin_return_address(0));
    }
    const CxaThrow next = nextCxaThrow();
    if (!next)
        std::abort();
    next(object, type, destructor);
    __builtin_unreachable();
}

void VantorCPPExceptionMonitor::start(Completion completion)
{
    auto& state = monitorState();
    nextCxaThrow();
    if (state.terminateInstalled.load())
        return;
    state.completion = std::move(completion);
    state.former = std::set_terminate(cppTerminateHandler);
    state.terminateInstalled.store(true);
}

std::vector<void*> VantorCPPExceptionMonitor::lastThrowFrames()
{
    if (lastThrow.count <= 0 || lastThrow.first >= static_cast<std::size_t>(lastThrow.count))
        return {};
    return std::vector<void*>(lastThrow.frames + lastThrow.first, lastThrow.frames + lastThrow.count);
}

bool VantorCPPExceptionMonitor::isStarted()
{
    return monitorState().terminateInstalled.load();
}

std::string VantorCPPExceptionMonitor::demangle(const char* name)
{
    if (!name)
        return {};
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                          &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(name);
}
