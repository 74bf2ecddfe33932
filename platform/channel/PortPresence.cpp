#include "platform/channel/PortPresence.h"

#include "platform/channel/ChannelSocket.h"

#include <sys/inotify.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace platform {

namespace {

constexpr auto kFirstBackOff = std::chrono::milliseconds(500);
constexpr auto kLongestBackOff = std::chrono::milliseconds(8000);
// How long an answer of the watch stands: a sender asks before every message, and reading the watch is a
// system call of its own.
constexpr auto kWatchRead = std::chrono::milliseconds(20);

} // namespace

PortPresence::PortPresence(std::string name, std::string socketPath)
    : name_(std::move(name)), explicitPath_(std::move(socketPath)), backOff_(kFirstBackOff)
{
}

PortPresence::~PortPresence() = default;

void PortPresence::arm()
{
    armed_ = true;
    const auto path = channel_socket::resolvePath(name_, explicitPath_);
    if (!path)
        return;
    const std::string& full = path.value();
    const std::size_t slash = full.find_last_of('/');
    if (slash == std::string::npos)
        return;
    folder_ = slash == 0 ? std::string("/") : full.substr(0, slash);
    fileName_ = full.substr(slash + 1);
    UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    // A listener binds under a temporary name and renames it into place; a stale file is replaced the same way.
    if (watch && ::inotify_add_watch(watch.get(), folder_.c_str(), IN_MOVED_TO | IN_CREATE | IN_ONLYDIR) >= 0)
        watch_ = std::move(watch);
}

// Whether the name's socket was put in place since the last call; every waiting event is read.
bool PortPresence::socketAppeared()
{
    bool appeared = false;
    alignas(inotify_event) std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t length = ::read(watch_.get(), buffer.data(), buffer.size());
        if (length <= 0)
            break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            // An overflow may have dropped the event of the name: look again.
            if ((event->mask & IN_Q_OVERFLOW) != 0 ||
                (event->len > 0 && std::strcmp(event->name, fileName_.c_str()) == 0))
                appeared = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return appeared;
}

bool PortPresence::mayListen()
{
    std::lock_guard lock(mutex_);
    if (!armed_)
        arm();
    if (!absent_)
        return true;
    const auto now = std::chrono::steady_clock::now();
    if (watch_) {
        if (now < nextRead_)
            return false;
        nextRead_ = now + kWatchRead;
        if (socketAppeared())
            absent_ = false;
        return !absent_;
    }
    return now >= nextLook_;
}

void PortPresence::lookedUp(bool listening)
{
    std::lock_guard lock(mutex_);
    absent_ = !listening;
    if (listening) {
        backOff_ = kFirstBackOff;
        return;
    }
    nextRead_ = {};
    nextLook_ = std::chrono::steady_clock::now() + backOff_;
    backOff_ = std::min(backOff_ * 2, kLongestBackOff);
}

void PortPresence::reset()
{
    std::lock_guard lock(mutex_);
    absent_ = false;
    backOff_ = kFirstBackOff;
}

} // namespace platform
