#include "VantorSDK/Core/VantorConsoleLogger.h"

#include "VantorSDK/Core/VantorConstants.h"
#include "platform/core/NoDestructor.h"

#include <cstdio>
#include <mutex>

namespace {

constexpr std::string_view kNotFound = "NOTFOUND";

struct OutputSlot
{
    std::mutex mutex;
    VantorConsoleLogger::Output output;
};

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
    Output output;
    {
        std::lock_guard lock(slot.mutex);
        output = slot.output;
    }
    if (output)
        output(message.level, category_, line);
    else
        writeToStderr(category_, line);
}

void VantorConsoleLogger::setOutput(Output output)
{
    auto& slot = outputSlot();
    std::lock_guard lock(slot.mutex);
    slot.output = std::move(output);
}
