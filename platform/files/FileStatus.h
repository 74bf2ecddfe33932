#pragma once

#include <string>

namespace platform {

// The outcome of one file-system call: 0 or an errno value with a sentence for the log.
struct FileStatus
{
    int error = 0;
    std::string message;

    bool ok() const { return error == 0; }
    explicit operator bool() const { return ok(); }

    static FileStatus success() { return {}; }
    // `what` says what was attempted, e.g. "rename /a to /b"; the system's text is appended.
    static FileStatus fromErrno(int error, const std::string& what);
    static FileStatus failure(int error, std::string message) { return {error, std::move(message)}; }
};

} // namespace platform
