#pragma once

#include <optional>
#include <string>
#include <vector>

// A live report of the running process: for each thread its id, name, scheduler state, the kernel
// function it waits in and the system call it is in. Read from /proc/self/task; nothing stops.
class VantorLiveReport
{
public:
    struct Thread
    {
        long id = 0;
        std::string name;
        std::string state;
        std::string waitChannel;
        std::string systemCall;
    };

    // The raw report text, one thread a line; nothing when the process's threads cannot be listed.
    static std::optional<std::string> capture();
    // The threads of a raw report; nothing when a line is not one of capture()'s.
    static std::optional<std::vector<Thread>> parse(const std::string& report);
    // The plain-text report, one thread a line.
    static std::string plainText(const std::vector<Thread>& threads);
};
