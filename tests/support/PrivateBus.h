#pragma once

#include "platform/process/ProcessRunner.h"

#include <csignal>
#include <sstream>
#include <string>
#include <sys/types.h>

namespace yvtest {

// A bus daemon of this test alone (session configuration: services start on demand), stopped at the end.
// Services it starts inherit the environment of the moment it starts. Link yv_platform_process.
class PrivateBus
{
public:
    PrivateBus() : PrivateBus(std::string()) {}
    // With a configuration file of the test's instead of the session bus's (one that lets other users on, say).
    explicit PrivateBus(const std::string& configFile)
    {
        result_ = platform::runProcess({"dbus-daemon", configFile.empty() ? "--session" : "--config-file=" + configFile,
                                        "--fork", "--print-address=1", "--print-pid=1"});
        if (!result_.succeeded())
            return;
        std::istringstream lines(result_.output);
        std::getline(lines, address_);
        lines >> pid_;
    }
    ~PrivateBus()
    {
        if (pid_ > 0)
            ::kill(pid_, SIGTERM);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon could not start.
    const std::string& address() const { return address_; }
    std::string failure() const { return "no dbus-daemon here: " + result_.describe(); }

private:
    platform::ProcessResult result_;
    std::string address_;
    pid_t pid_ = 0;
};

} // namespace yvtest
