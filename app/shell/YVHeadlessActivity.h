#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

// What the headless program tells of its work on standard output, in words, one line per item ("came down:
// /My Drive.localized/a.txt"): at most kLinesPerSecond lines a second, the rest counted in one line ("... and 12
// more") when the second is over. Control characters and escape sequences of a name are shown escaped
// ("\x1b", "\n"), so a name can never steer the terminal or split a line. Thread-safe.
class YVHeadlessActivity
{
public:
    static constexpr int kLinesPerSecond = 5;
    using Clock = std::chrono::steady_clock;
    using Writer = std::function<void(const std::string& line)>;

    // Lines go to the writer; the default writes standard output.
    explicit YVHeadlessActivity(Writer writer = {});

    // A task ended: the words for its job, or nothing for jobs a user does not see.
    void taskEnded(std::int64_t job, const std::string& path, bool isFolder, bool succeeded,
                   Clock::time_point now = Clock::now());
    // An item that cannot be synced, with the reason in words: said once a run for each path and reason.
    void itemFailed(const std::string& path, const std::string& reason, Clock::time_point now = Clock::now());
    // Writes the count of what was held back, once its second is over.
    void flush(Clock::time_point now = Clock::now());

    // The words of a job that ended in success; empty for jobs that are not told.
    static std::string wordsFor(std::int64_t job, bool isFolder);
    // The path with control characters, DEL and bytes that are no UTF-8 escaped as \xHH (\n, \t as such).
    static std::string escaped(const std::string& path);

private:
    void tell(const std::string& line, Clock::time_point now);
    void writeHeldBack();

    Writer writer_;
    std::mutex mutex_;
    Clock::time_point windowStart_{};
    int linesInWindow_ = 0;
    std::int64_t heldBack_ = 0;
    std::set<std::string> failuresSaid_;
};
