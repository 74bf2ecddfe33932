#pragma once

// An X server of the test program alone.

#include <cerrno>
#include <csignal>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace yvtest {

// An X server of this test alone, on the display number it picks itself; none when Xvfb is missing.
class VirtualDisplay
{
public:
    explicit VirtualDisplay(const char* screen = "640x480x24")
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        // Made before the fork: the child of a threaded process only execs.
        const std::string fd = std::to_string(fds[1]);
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", screen,
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes the display number once it accepts clients.
        std::string number;
        char c = 0;
        while (pid_ > 0) {
            const ssize_t length = read(fds[0], &c, 1);
            if (length < 0 && errno == EINTR)
                continue;
            if (length <= 0 || c == '\n')
                break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty())
            name_ = ":" + number;
    }
    ~VirtualDisplay()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

} // namespace yvtest
