#pragma once

#include "app/logging/ILogHelper.h"

#include <mutex>
#include <string>

// The process's log path holder. Both paths start as the user's cache folder followed by "//log";
// setLogPath changes the current one only.
class LogHelperMac final : public ILogHelper
{
public:
    static LogHelperMac& instance();
    LogHelperMac();

    void setLogPath(const std::string& path) override;
    std::string getLogPath() override;
    std::string getDefaultLogPath() override;

private:
    std::mutex mutex_;
    std::string logPath_;
    std::string defaultLogPath_;
};
