/*
 * Formats diagnostic messages and passes them to a replaceable process-wide output, or to stderr
 * when none is set. log() takes the current output and raises its running count under the slot's
 * mutex, calls it unlocked, then lowers the count and signals at zero. setOutput() swaps the
 * output under that mutex and waits for the former one's count to reach zero. An output may
 * therefore log or replace the output itself without deadlocking on the mutex.
 */
#include "VantorSDK/Core/VantorConsoleLogger.h"

#include "VantorSDK/Core/VantorConstants.h"
#include "platform/core/NoDestructor.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

namespace {

constexpr std::string_view kNotFound = "NOTFOUND";

// An output with the count of its calls running now.
struct OutputUse
{
    VantorConsoleLogger::Output output;
    // Guarded by the slot's mutex, not by one of its own.
    int running = 0;
};

struct OutputSlot
{
    std::mutex mutex;
    std::condition_variable callEnded;
    // Shared, so a call in progress keeps its output alive after a replacement. Null means stderr.
    std::shared_ptr<OutputUse> current;
};

// Set while this thread runs an output: a replacement from inside it cannot wait for its own call.
thread_local bool insideOutput = false;

OutputSlot& outputSlot()
{
    static platform::NoDestructor<OutputSlot> slot;
    return *slot;
}

// The one place the library's diagnostics leave the process.
void writeToStderr(const std::optional<std::string>& category, std::string_view line)
{
    std::string text(VANTOR_OS_LOG_DEFAULT_SUBSYSTEM);
    if (category)
        text += "[" + *category + "]";
    text += line;
    text += '\n';
    // The whole line goes out in one call, which keeps lines from different threads from mixing
    // within the stream.
    std::fwrite(text.data(), 1, text.size(), stderr);
}

bool known(const std::string& part)
{
    return !part.empty() && part != kNotFound;
}

} // namespace

VantorConsoleLogger::VantorConsoleLogger(std::optional<std::string> category) : category_(std::move(category)) {}

std::string_view VantorConsoleLogger::levelMark(unsigned level)
{
    switch (level) {
    case 1:
        return "🔨 Debug";
    case 2:
        return "ℹ️ Info";
    case 3:
        return "⚠️ Warn";
    case 4:
        return "❌ Error";
    case 5:
        return "❌❌ Fatal";
    default:
        return "";
    }
}

std::string VantorConsoleLogger::formatLine(const VantorLogMessage& message)
{
    std::string line;
    if (known(message.file))
        line += " " + message.file;
    if (known(message.function))
        line += " " + message.function;
    if (message.line > 0)
        line += " line:" + std::to_string(message.line);
    line += " [";
    line += levelMark(message.level);
    line += "]:" + message.message;
    return line;
}

void VantorConsoleLogger::log(const VantorLogMessage& message) const
{
    const std::string line = formatLine(message);
    auto& slot = outputSlot();
    std::shared_ptr<OutputUse> use;
    {
        std::lock_guard lock(slot.mutex);
        use = slot.current;
        // Counted under the same lock that read the pointer; otherwise a replacement could see
        // zero and return just before this call starts.
        if (use)
            ++use->running;
    }
    if (!use) {
        writeToStderr(category_, line);
        return;
    }
    // An output may log again. Restoring the earlier value, not false, keeps the flag set until
    // the outermost call ends.
    const bool nested = insideOutput;
    insideOutput = true;
    use->output(message.level, category_, line);
    insideOutput = nested;
    std::lock_guard lock(slot.mutex);
    if (--use->running == 0)
        slot.callEnded.notify_all();
}

void VantorConsoleLogger::setOutput(Output output)
{
    auto& slot = outputSlot();
    std::unique_lock lock(slot.mutex);
    // Calls that start after the swap take the new output, so the former count can only fall.
    const std::shared_ptr<OutputUse> former =
        std::exchange(slot.current, output ? std::make_shared<OutputUse>(OutputUse{std::move(output), 0}) : nullptr);
    // The caller may then destroy what the former output uses: its calls on other threads end first.
    if (former && !insideOutput)
        slot.callEnded.wait(lock, [&former] { return former->running == 0; });
}
