#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

// Exceptions the application survives: the GUI program's event dispatch catches them and reports them here.
// Each becomes at once an ERROR crash record with a live report of the process (the reporting thread's frames,
// the other threads, the loaded images) and the exception's throw-site frames; it goes with the next upload.
class VantorExceptionReporter
{
public:
    // A caught exception: its demangled type, its what() and the frames of its throw on this thread.
    static std::optional<std::string> reportException(const std::exception& error);
    // Runs the crash callback and stores the record; answers the crash file name, nothing when capture is off or
    // the record could not be stored.
    static std::optional<std::string> uncaughtExceptionHandler(const std::string& name, const std::string& reason,
                                                               const std::vector<void*>& throwFrames);
};
