#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

// Attribute dictionary of one log call (text keys and values).
using VantorAttributes = std::map<std::string, std::string>;
// Value of a session attribute: a text (user and system facts) or a number (fail codes).
using VantorAttributeValue = std::variant<std::string, int64_t>;

// Levels of the library's records.
enum class VantorLogLevel : unsigned { Debug = 1, Info = 2, Warn = 3, Error = 4, Fatal = 5 };

// The library's logger. Each call files one record and returns at once; the library stores and uploads
// the record later. Safe to call from any thread.
class VantorLogger
{
public:
    virtual ~VantorLogger() = default;

    virtual void debug(const std::string& message, const VantorAttributes& attributes) = 0;
    virtual void info(const std::string& message, const VantorAttributes& attributes) = 0;
    virtual void warn(const std::string& message, const VantorAttributes& attributes) = 0;
    virtual void error(const std::string& message, const VantorAttributes& attributes) = 0;
    virtual void fatal(const std::string& message, const VantorAttributes& attributes) = 0;

    // Adds a session attribute that every later record carries.
    virtual void addAttribute(const std::string& key, const VantorAttributeValue& value) = 0;
    // The user id that every later record carries.
    virtual void setUserId(const std::string& userId) = 0;
};
