#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class FileLock;
class PortListener;
} // namespace platform

// One tray program per user. An flock on "yorvi-sync.lock" in the channel folder decides which process is
// first; the kernel lets it go when that process ends, however it ends, so a lock file left behind by a
// killed process stands in nobody's way. The first process listens on the port "yorvi-sync.instance" for
// what later starts hand over: a URL text (the sign-on scheme's return), or without one the wish to see the
// program, which the first process answers as a reopen of the application. Either way the later start then
// ends with status 0.
class YVSingleInstance
{
public:
    static constexpr const char* kLockFileName = "yorvi-sync.lock";
    static constexpr const char* kPortName = "yorvi-sync.instance";
    // The message id of a handed-over URL (the get-URL event).
    static constexpr std::int32_t kGetURLMessageId = 1;
    // The message id of a later start without a URL (the reopen of the application).
    static constexpr std::int32_t kReopenMessageId = 2;
    // How long a later start waits for the first process to take its URL.
    static constexpr std::chrono::seconds kHandOffBound{2};

    using URLHandler = std::function<void(const std::string& text)>;
    using ReopenHandler = std::function<void()>;

    ~YVSingleInstance();
    YVSingleInstance(const YVSingleInstance&) = delete;
    YVSingleInstance& operator=(const YVSingleInstance&) = delete;

    // The first process's claim, held for its life; none when another process is first. Without a usable
    // channel folder nothing can be decided: the process goes on as the first one (logged).
    static std::optional<std::unique_ptr<YVSingleInstance>> claim();

    // First process: each URL text a later start hands over goes to `handler`, each start without one to
    // `reopen`, both on the main queue. False (logged) when the port cannot be had.
    bool listen(URLHandler handler, ReopenHandler reopen);

    // A later start: hands the URL, or without one the reopen, to the first process (bounded by kHandOffBound,
    // logged when it is not taken). A reopen nobody takes shows the recorded sync root, when there is one, in
    // the file manager. Returns the exit status: 0.
    static int handOff(const std::optional<std::string>& url);

    // Use claim(); `lock` is the taken lock, null when nothing could be decided.
    explicit YVSingleInstance(std::unique_ptr<platform::FileLock> lock);

private:
    std::unique_ptr<platform::FileLock> lock_;
    std::unique_ptr<platform::PortListener> listener_;
};
