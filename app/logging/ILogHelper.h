#pragma once

#include <string>

// Holder of the local log's folder.
class ILogHelper
{
public:
    virtual ~ILogHelper() = default;
    virtual void setLogPath(const std::string& path) = 0;
    virtual std::string getLogPath() = 0;
    virtual std::string getDefaultLogPath() = 0;
};
