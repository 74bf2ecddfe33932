#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// One diagnostic message of the library.
struct VantorLogMessage
{
    std::string message;
    unsigned level = 0;
    std::string file;
    std::string function;
    int64_t line = -1;
    int64_t context = -1;
};

// Writes the diagnostic messages of one category (or of none) as lines.
class VantorConsoleLogger
{
public:
    // Where the lines go: stderr unless a test taps them (journald keeps a service's stderr).
    using Output =
        std::function<void(unsigned level, const std::optional<std::string>& category, std::string_view line)>;

    explicit VantorConsoleLogger(std::optional<std::string> category);

    const std::optional<std::string>& category() const { return category_; }
    void log(const VantorLogMessage& message) const;

    // The line of a message: " file", " function", " line:N" where known, then " [mark]:message".
    static std::string formatLine(const VantorLogMessage& message);
    // "🔨 Debug" … "❌❌ Fatal"; empty for an unknown level.
    static std::string_view levelMark(unsigned level);

    // Replaces the output (tests); an empty one restores stderr. Returns once the former output's calls on
    // other threads have ended.
    static void setOutput(Output output);

private:
    std::optional<std::string> category_;
};
