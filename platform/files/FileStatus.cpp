#include "platform/files/FileStatus.h"

#include <cstring>

namespace platform {

FileStatus FileStatus::fromErrno(int error, const std::string& what)
{
    char buffer[256];
    // GNU strerror_r answers a pointer that may or may not be the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return {error, what + ": " + text};
}

} // namespace platform
