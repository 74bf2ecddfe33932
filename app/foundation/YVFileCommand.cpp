#include "app/foundation/YVFileCommand.h"

#include "app/logging/YVLog.h"
#include "platform/process/ProcessRunner.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace {

bool isValidUtf8(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 codePoint = 0;
        U8_NEXT(bytes, offset, length, codePoint);
        if (codePoint < 0)
            return false;
    }
    return true;
}

} // namespace

std::optional<std::string> YVFileCommand::runAsCommand(const std::vector<std::string>& arguments,
                                                       std::chrono::milliseconds timeout)
{
    platform::ProcessOptions options;
    options.timeout = timeout;
    platform::ProcessResult result = platform::runProcess(arguments, options);
    const std::string program = arguments.empty() ? std::string() : arguments.front();
    if (!result.succeeded()) {
        YVLogWarn(YVLogCategoryLogin, "command {} failed: {}", program, result.describe());
        return std::nullopt;
    }
    if (!isValidUtf8(result.output)) {
        YVLogWarn(YVLogCategoryLogin, "command {} printed text that is not UTF-8", program);
        return std::nullopt;
    }
    return std::move(result.output);
}
