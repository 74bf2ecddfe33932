#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// How one run of an outside program ended, with what it wrote to standard output.
struct ProcessResult
{
    enum class End {
        NotStarted, // the program could not be started (see startError)
        Exited,     // it ended by itself (see exitStatus)
        Signalled,  // a signal ended it (see signal)
        TimedOut,   // it was still running at the time-out and was killed with its process group
    };

    End end = End::NotStarted;
    int exitStatus = -1;
    int signal = 0;
    int startError = 0; // errno value
    std::string output;
    bool outputTruncated = false;

    // Ended by itself with exit status 0.
    bool succeeded() const { return end == End::Exited && exitStatus == 0; }
    // A short text for log lines: "exit status 2", "ended by signal 15", "timed out", "cannot start: ...".
    std::string describe() const;
};

struct ProcessOptions
{
    // The longest the run may take; past it the program and its process group are killed.
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    // Standard output kept at most; the rest is read and dropped so the program never blocks on a full pipe.
    std::size_t outputLimit = 16 * 1024 * 1024;
    // Working folder of the program; empty keeps the caller's.
    std::filesystem::path workingDirectory;
};

// Runs `arguments[0]` (a path, or a name looked up in PATH) with the argument vector as given: no shell is
// involved, so no argument is ever interpreted. Standard input is /dev/null, standard output is captured,
// standard error is inherited. Blocks the caller until the program ends or the time-out passes; safe to
// call from any thread.
ProcessResult runProcess(const std::vector<std::string>& arguments, const ProcessOptions& options = {});

} // namespace platform
