#pragma once

#include "platform/files/UniqueFd.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// Opens of placeholders held while the owner's application fetches their content. One fetch is asked per
// file however many programs open it meanwhile; every open held for it is answered when the application
// reports, when the application goes away, or when the bound passes, whichever comes first. An open is
// allowed only when the file it opened holds its content by then (the application fills the placeholder
// itself, so the opener's file is the one that came down).
//
// Threads: any thread holds and finishes; one thread of its own answers the opens whose bound passed. The
// table sits behind `mutex_`; no answer is written while it is held.
class YVHeldOpens
{
public:
    using Clock = std::chrono::steady_clock;

    struct Callbacks
    {
        // Answers the kernel for the event's descriptor.
        std::function<void(int fd, bool allow)> respond;
        // The file behind the descriptor still holds no content.
        std::function<bool(int fd)> isPlaceholder;
        // A held open was refused: for the log, and for the owner's application when `tellOwner`.
        std::function<void(uid_t owner, const std::string& path, const std::string& program, const std::string& reason,
                           bool tellOwner)>
            refused;
        // A held open was let through once the content came.
        std::function<void(const std::string& path, const std::string& program, Clock::duration waited)> allowed;
    };

    // The guard's own reasons to refuse a held open.
    static constexpr const char* kTimedOut = "its content did not come down in time";
    static constexpr const char* kStillOnline = "it is still online-only after its download";

    YVHeldOpens(Callbacks callbacks, Clock::duration bound);
    ~YVHeldOpens();
    YVHeldOpens(const YVHeldOpens&) = delete;
    YVHeldOpens& operator=(const YVHeldOpens&) = delete;

    // Holds the open of `path` (owned by `owner`); true when it is the first for the file, so the caller
    // asks for the fetch.
    bool hold(uid_t owner, const std::string& path, platform::UniqueFd fd, const std::string& program);
    // The owner's application reported on the file: `local` when it holds its content now, else the reason.
    void finish(uid_t owner, const std::string& path, bool local, const std::string& reason);
    // The owner's application is gone: its files' opens are refused.
    void dropOwner(uid_t owner, const std::string& reason);
    // Refuses everything still held and ends the thread.
    void stop();

    std::size_t heldFiles() const;

private:
    struct Open
    {
        platform::UniqueFd fd;
        std::string program;
        Clock::time_point since;
    };
    struct File
    {
        uid_t owner = 0;
        Clock::time_point deadline;
        std::vector<Open> opens;
    };
    // Answers the opens of files taken out of the table.
    void answer(uid_t owner, const std::string& path, std::vector<Open>& opens, bool local, const std::string& reason,
                bool reasonFromOwner);
    void expire();

    Callbacks callbacks_;
    const Clock::duration bound_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, File> files_;
    bool stopping_ = false;
    std::thread expirer_;
};
