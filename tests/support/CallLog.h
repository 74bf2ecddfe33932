#pragma once

// What a recording stand-in was called with, as short lines in the order the calls came; safe from any
// thread. Stand-ins derive from it and add a line per call.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace yvtest {

class CallLog
{
public:
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(callsMutex_);
        return calls_;
    }
    // The recorded lines that start with the prefix, in order.
    std::vector<std::string> callsStarting(const std::string& prefix) const
    {
        std::vector<std::string> chosen;
        for (const auto& call : calls())
            if (call.starts_with(prefix))
                chosen.push_back(call);
        return chosen;
    }
    // How often exactly this line was recorded.
    int count(const std::string& call) const
    {
        std::lock_guard lock(callsMutex_);
        int n = 0;
        for (const auto& each : calls_)
            n += each == call ? 1 : 0;
        return n;
    }
    void clear()
    {
        std::lock_guard lock(callsMutex_);
        calls_.clear();
    }

protected:
    void add(std::string call)
    {
        std::lock_guard lock(callsMutex_);
        calls_.push_back(std::move(call));
    }

private:
    mutable std::mutex callsMutex_;
    std::vector<std::string> calls_;
};

} // namespace yvtest
