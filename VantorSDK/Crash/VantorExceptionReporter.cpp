/*
 * Turns a caught exception into a stored crash record while the process keeps running.
 * reportException takes the type, text and throw frames from the exception and passes them to
 * uncaughtExceptionHandler. That captures the process in the raw format of the signal handler,
 * parses it with VantorCrashReport::parseRawFile, and adds thread states and the exception. The
 * formatted text and the attributes then go to the store of the crash monitor's record target. A
 * missing target, capture or parse ends the path early with no result.
 */
#include "VantorSDK/Crash/VantorExceptionReporter.h"

#include "VantorSDK/Core/VantorAppLoggerSettings.h"
#include "VantorSDK/Core/VantorConstants.h"
#include "VantorSDK/Core/VantorLocalLogger.h"
#include "VantorSDK/Core/VantorUuid.h"
#include "VantorSDK/Crash/VantorCPPExceptionMonitor.h"
#include "VantorSDK/Crash/VantorCacheCarshData.h"
#include "VantorSDK/Crash/VantorCrashMonitor.h"
#include "VantorSDK/Crash/VantorFormatter.h"
#include "VantorSDK/Crash/VantorLiveReport.h"
#include "platform/core/CallStack.h"
#include "platform/time/Clock.h"

#include <nlohmann/json.hpp>

#include <dlfcn.h>
#include <execinfo.h>

#include <typeinfo>

namespace {

// The symbol of a return address in this process (looked up one byte back, inside its call).
std::optional<VantorCrashReport::Symbol> symbolInfoWithAddress(void* address)
{
    // A call that is the last instruction of its function has a return address that already
    // belongs to whatever follows, so looking up the address itself could name the wrong function.
    Dl_info info{};
    if (!address || ::dladdr(static_cast<char*>(address) - 1, &info) == 0 || !info.dli_sname || !*info.dli_sname)
        return std::nullopt;
    return VantorCrashReport::Symbol{VantorCPPExceptionMonitor::demangle(info.dli_sname),
                                     reinterpret_cast<uint64_t>(info.dli_saddr)};
}

// Only an exception with both a name and a reason is attached, each frame with its symbol.
void attachException(VantorCrashReport& report, const std::string& name, const std::string& reason,
                     const std::vector<void*>& frames)
{
    if (name.empty() || reason.empty())
        return;
    VantorCrashReport::ExceptionInfo info{name, reason, {}};
    // The frame keeps the unchanged return address; only the symbol lookup steps back.
    for (void* address : frames)
        info.frames.push_back({reinterpret_cast<uint64_t>(address), symbolInfoWithAddress(address)});
    report.exception = std::move(info);
}

// The live report's threads also say what each one waits on.
void addThreadStates(VantorCrashReport& report)
{
    // This is a capture of its own, so threads may have started or ended since the report was
    // taken. They are matched by kernel thread id, and a thread without a match keeps its plain
    // name. If the capture fails, the report stays as it is.
    const auto live = VantorLiveReport::capture();
    const auto threads = live ? VantorLiveReport::parse(*live) : std::nullopt;
    if (!threads)
        return;
    for (auto& thread : report.threads)
        for (const auto& state : *threads)
            if (state.id == thread.id)
                thread.name += ", state " + state.state + ", waits in " + state.waitChannel;
}

} // namespace

std::optional<std::string> VantorExceptionReporter::reportException(const std::exception& error)
{
    // typeid on a reference to a polymorphic type gives the dynamic type, so a std::out_of_range
    // caught as std::exception is reported under its own name.
    return uncaughtExceptionHandler(VantorCPPExceptionMonitor::demangle(typeid(error).name()), error.what(),
                                    VantorCPPExceptionMonitor::lastThrowFrames());
}

std::optional<std::string> VantorExceptionReporter::uncaughtExceptionHandler(const std::string& name,
                                                                             const std::string& reason,
                                                                             const std::vector<void*>& throwFrames)
{
    // Runs before the target is checked, so the application is told of the exception even when no
    // record can be stored.
    if (const auto callback = VantorAppLoggerSettings::crashCallback())
        callback();
    const std::string message = "exception: " + name + " raised by " + reason;
    VantorDiagLog(1, "------ body {}", message);
    const auto target = VantorCrashMonitor::recordTarget();
    if (!target || !target->store)
        return std::nullopt;

    void* here[VantorCrashMonitor::kMaxFrames];
    const int count = ::backtrace(here, static_cast<int>(VantorCrashMonitor::kMaxFrames));
    // From the caller on: the frames before it are this function's and those of a tool wrapping backtrace().
    const std::size_t first = platform::callerFrameIndex(here, count, __builtin_return_address(0));
    const std::vector<void*> callStack(here + first, here + std::max(count, 0));
    const auto data = VantorCacheCarshData::getCrashData(callStack);
    if (!data) {
        VantorDiagLog(4, "generate crash data failed {}", "(no live report)");
        return std::nullopt;
    }
    auto report = VantorCrashReport::parseRawFile(*data);
    if (!report) {
        VantorDiagLog(4, "init crashReport failed {}", "(unreadable live report)");
        return std::nullopt;
    }
    // Parsing leaves the uuid empty, as the raw format has no key for it, so each record gets a
    // fresh one here.
    report->uuid = vantorRandomUuid();
    addThreadStates(*report);
    attachException(*report, name, reason, throwFrames);

    // The exception's keys come first, so that any later key of the same name wins.
    std::string callStackLines;
    // Without an attached exception, which is the case when its name or reason is empty, the call
    // stack text stays empty, but its key is still offered to the attributes below.
    if (report->exception) {
        long index = 0;
        for (const auto& frame : report->exception->frames)
            callStackLines += VantorFormatter::formatStackFrame(frame, index++, *report, true);
    }
    const double now =
        std::chrono::duration<double, std::milli>(platform::Clock::shared().now().time_since_epoch()).count();
    // The device facts are optional; an empty object stands in when no function for them is set.
    nlohmann::json attributes = VantorCrashMonitor::crashRecordAttributes(
        target->deviceFacts ? target->deviceFacts() : nlohmann::json::object(), "ERROR", now, message,
        target->recordAttributes);
    const nlohmann::json exceptionKeys{
        {VANTOR_EXCEPTION_TYPE, name}, {VANTOR_EXCEPTION_CAUSE, reason}, {VANTOR_EXCEPTION_CALL_STACK, callStackLines}};
    // A key is added only where the attributes lack it, so a value already put there under the
    // same name, for instance by the logger's own keys, is kept.
    for (const auto& [key, value] : exceptionKeys.items())
        if (!attributes.contains(key))
            attributes[key] = value;
    const std::string text = VantorFormatter::stringValueForCrashReport(*report, VantorFormatter::kTextFormatPlain);
    return VantorCrashMonitor::saveCrashLog(*target->store, target->server, text, attributes);
}
