#pragma once

// A stand-in for logind on a private bus: its manager's Inhibit and PrepareForSleep only. Link sdbus-c++.

#include <sdbus-c++/sdbus-c++.h>

#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace yvtest {

// logind's manager with Inhibit and PrepareForSleep only. Each lock handed out is the write end of a pipe whose
// read end the test keeps: it reads end-of-file once the monitor has let go of the lock.
class StandInLogind
{
public:
    explicit StandInLogind(const std::string& address)
    {
        connection_ = sdbus::createSessionBusConnectionWithAddress(address);
        connection_->requestName("org.freedesktop.login1");
        object_ = sdbus::createObject(*connection_, "/org/freedesktop/login1");
        object_->registerMethod("Inhibit")
            .onInterface(kManager)
            .implementedAs([this](const std::string& what, const std::string&, const std::string&,
                                  const std::string& mode) {
                int ends[2];
                if (::pipe(ends) != 0)
                    throw sdbus::Error("org.freedesktop.DBus.Error.Failed", "no pipe");
                const std::lock_guard lock(mutex_);
                requests_.push_back(what + "/" + mode);
                readEnds_.push_back(ends[0]);
                // The reply holds its own copy of the write end.
                return sdbus::UnixFd(ends[1], sdbus::adopt_fd);
            });
        object_->registerSignal("PrepareForSleep").onInterface(kManager).withParameters<bool>();
        object_->finishRegistration();
        connection_->enterEventLoopAsync();
    }
    ~StandInLogind()
    {
        connection_->leaveEventLoop();
        for (int fd : readEnds_)
            ::close(fd);
    }

    void prepareForSleep(bool sleeping)
    {
        object_->emitSignal("PrepareForSleep").onInterface(kManager).withArguments(sleeping);
    }
    std::vector<std::string> requests()
    {
        const std::lock_guard lock(mutex_);
        return requests_;
    }
    // Whether the monitor still holds lock `index`.
    bool held(size_t index)
    {
        int fd = -1;
        {
            const std::lock_guard lock(mutex_);
            if (index >= readEnds_.size())
                return false;
            fd = readEnds_[index];
        }
        pollfd ready{fd, POLLIN, 0};
        return ::poll(&ready, 1, 0) == 0;
    }

private:
    static constexpr const char* kManager = "org.freedesktop.login1.Manager";
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<int> readEnds_;
};

} // namespace yvtest
