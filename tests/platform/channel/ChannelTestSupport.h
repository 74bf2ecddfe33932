/*
 * Points XDG_RUNTIME_DIR at a temporary folder for the object's lifetime and collects the
 * channel's log lines, so that a test can search them by substring.
 */
#pragma once

#include "platform/channel/ChannelLog.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace yvtest {

// A fresh private runtime folder for the channel (children inherit it) and the library's log lines.
class ChannelTestEnvironment
{
public:
    ChannelTestEnvironment() : runtime_("yvchan")
    {
        // Copied before setenv, which may invalidate the pointer getenv gave; an unset variable is
        // kept as an empty string, which the destructor turns back into unset.
        previous_ = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
        ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        platform::ChannelLog::setHook([this](platform::ChannelLog::Level, std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~ChannelTestEnvironment()
    {
        // The hook captures this, so it is replaced before the mutex and the lines it uses are
        // destroyed.
        platform::ChannelLog::setHook({});
        if (previous_.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", previous_.c_str(), 1);
    }

    const std::filesystem::path& runtime() const { return runtime_.path(); }
    std::filesystem::path channelFolder() const { return runtime_.path() / "yorvi"; }

    bool logged(const std::string& part) const
    {
        std::lock_guard lock(mutex_);
        for (const std::string& line : lines_)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

private:
    TempDir runtime_;
    std::string previous_;
    // Mutable so that the const logged() can lock it against the hook's appends.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace yvtest
