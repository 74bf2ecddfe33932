#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One batched remote record: the lines of one category and level, each "<time> <text>\n".
class VantorLog
{
public:
    VantorLog(std::string errorCode, uint64_t level);

    // Appends one line stamped with the current local time.
    void addLog(std::string_view text);

    const std::string& errorCode() const { return errorCode_; }
    uint64_t level() const { return level_; }
    // Nothing until the first line.
    const std::optional<std::string>& message() const { return message_; }

private:
    std::string errorCode_;
    uint64_t level_;
    std::optional<std::string> message_;
};

// Local time as "yyyy-MM-dd HH:mm:ss.SSS".
std::string vantorLogTimeString();
