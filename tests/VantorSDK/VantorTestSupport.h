#pragma once

#include "VantorSDK/Core/VantorAppLoggerSettings.h"
#include "VantorSDK/Core/VantorConsoleLogger.h"
#include "VantorSDK/Storage/VantorLogRecord.h"
#include "VantorSDK/Storage/VantorLogStorage.h"
#include "platform/time/Clock.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace vantortest {

inline constexpr const char* kServer = "https://logs.example.net/_store";
inline constexpr int64_t kHourMs = 3'600'000;
// The record database's key in tests, which never ask the desktop's secret store.
inline const std::string kStoreKey(32, 'k');

// Store options with the tests' key.
inline VantorLogStorage::Options keyedStore(VantorLogStorage::Options options = {})
{
    options.key = [](const std::string&) { return std::optional<std::string>(kStoreKey); };
    return options;
}

// The ids of records, in order.
inline std::vector<std::string> ids(const std::vector<VantorLogRecordPtr>& records)
{
    std::vector<std::string> result;
    for (const auto& record : records)
        result.push_back(record->recordId());
    return result;
}

// Collects the library's diagnostic lines for the life of the tap; the settings start fresh and end fresh.
class DiagnosticTap
{
public:
    struct Line
    {
        unsigned level;
        std::string category;
        std::string text;
    };

    DiagnosticTap()
    {
        VantorAppLoggerSettings::reset();
        VantorConsoleLogger::setOutput(
            [this](unsigned level, const std::optional<std::string>& category, std::string_view line) {
                std::lock_guard lock(mutex_);
                lines_.push_back({level, category.value_or(""), std::string(line)});
            });
    }
    ~DiagnosticTap()
    {
        VantorConsoleLogger::setOutput({});
        VantorAppLoggerSettings::reset();
    }

    std::vector<Line> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Lines of at least `level` whose text holds `part`.
    size_t count(const std::string& part, unsigned level = 1) const
    {
        std::lock_guard lock(mutex_);
        return std::count_if(lines_.begin(), lines_.end(), [&](const Line& line) {
            return line.level >= level && line.text.find(part) != std::string::npos;
        });
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

// A manual clock installed as the process's clock for the life of the object.
class InstalledClock
{
public:
    InstalledClock() { platform::Clock::setShared(&clock); }
    ~InstalledClock() { platform::Clock::setShared(nullptr); }
    platform::ManualClock clock;
};

} // namespace vantortest
