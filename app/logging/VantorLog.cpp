/*
 * Gathers the time-stamped lines of one record into a single string, which stays unset until
 * addLog puts the first line there.
 */
#include "app/logging/VantorLog.h"

#include "app/logging/LogManager.h"

#include <fmt/format.h>

VantorLog::VantorLog(std::string errorCode, uint64_t level) : errorCode_(std::move(errorCode)), level_(level) {}

void VantorLog::addLog(std::string_view text)
{
    const std::string line = fmt::format("{} {}\n", vantorLogTimeString(), text);
    if (message_)
        message_->append(line);
    else
        message_ = line;
}

std::string vantorLogTimeString()
{
    return currentTimeString(false);
}
