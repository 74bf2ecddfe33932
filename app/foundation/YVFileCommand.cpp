/*
 * Runs a program through the platform's process runner and passes its output on only after the
 * result and then the encoding have been checked.
 */
#include "app/foundation/YVFileCommand.h"

#include "app/foundation/YVUnicodeText.h"
#include "app/logging/YVLog.h"
#include "platform/process/ProcessRunner.h"

std::optional<std::string> YVFileCommand::runAsCommand(const std::vector<std::string>& arguments,
                                                       std::chrono::milliseconds timeout)
{
    platform::ProcessOptions options;
    options.timeout = timeout;
    platform::ProcessResult result = platform::runProcess(arguments, options);
    // The guard keeps front() from being called on an empty vector; the log then names no program.
    const std::string program = arguments.empty() ? std::string() : arguments.front();
    if (!result.succeeded()) {
        YVLogWarn(YVLogCategoryLogin, "command {} failed: {}", program, result.describe());
        return std::nullopt;
    }
    if (!YVUnicodeText::isValidUTF8(result.output)) {
        YVLogWarn(YVLogCategoryLogin, "command {} printed text that is not UTF-8", program);
        return std::nullopt;
    }
    // A member of a local is not moved on return by itself, so the explicit move saves copying the
    // output.
    return std::move(result.output);
}
