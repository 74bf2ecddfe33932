#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class YVFileCommand
{
public:
    // Runs the program `arguments[0]` with exactly these arguments (no shell: nothing in them is interpreted),
    // waits for it to end within `timeout` and answers its whole standard output. None, with a log line, when
    // the program cannot start, does not end in time, ends with a failure status, or prints text that is not
    // UTF-8.
    static std::optional<std::string> runAsCommand(const std::vector<std::string>& arguments,
                                                   std::chrono::milliseconds timeout = std::chrono::minutes(5));
};
