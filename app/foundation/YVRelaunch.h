#pragma once

// Starting the application again once this process has ended: the new process must not meet the old
// one (it would find the old one still holding the user's database and lock files).

#include <string>

class YVRelaunch
{
public:
    // The file of the running executable. After an update replaced the file, the new file at the same
    // path, not the deleted one this process still runs.
    static std::string currentExecutablePath();

    // Forks a child that waits for this process to end and then becomes `executable` (no arguments
    // beyond the program path), and ends this process with status 0. Returns only when no child could
    // be started, after logging why; this process then goes on running.
    static void relaunch(const std::string& executable);
};
