#pragma once

#include "platform/files/UniqueFd.h"

#include <chrono>
#include <mutex>
#include <string>

namespace platform {

// Whether a listener of a name may be there, known without connecting. After a look-up found nobody, the
// channel folder is watched (inotify) for the name's socket: a sender learns of a listener when its socket
// is put in place, instead of trying to connect for every message it would send. Where the folder cannot be
// watched, one look per back-off period (0.5 s, doubling up to 8 s) is allowed instead. The watch is read at
// most every 20 ms: a listener is known at most that late. Thread-safe.
class PortPresence
{
public:
    // `socketPath`: an explicit socket path instead of the name's file in the channel folder.
    explicit PortPresence(std::string name, std::string socketPath = {});
    ~PortPresence();
    PortPresence(const PortPresence&) = delete;
    PortPresence& operator=(const PortPresence&) = delete;

    // False while the last look-up found nobody and no socket of the name appeared since; true otherwise
    // (a look-up is worth its cost). Arms the watch on first use, so a socket made after any later
    // look-up is never missed.
    bool mayListen();
    // The outcome of a look-up.
    void lookedUp(bool listening);
    // The listener made itself known another way (a message or broadcast of its own): look again.
    void reset();

private:
    void arm();
    bool socketAppeared();

    const std::string name_;
    const std::string explicitPath_;
    std::mutex mutex_;
    bool armed_ = false;
    UniqueFd watch_;
    std::string folder_;
    std::string fileName_;
    bool absent_ = false;
    std::chrono::steady_clock::time_point nextLook_{};
    std::chrono::steady_clock::time_point nextRead_{};
    std::chrono::milliseconds backOff_;
};

} // namespace platform
