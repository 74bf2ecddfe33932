#pragma once

// A stand-in for the desktop's file manager: owns org.freedesktop.FileManager1 on a (private) bus and
// records the items it is asked to show. Keep the bus alive longer than the stand-in. Link
// SDBusCpp::sdbus-c++.

#include <sdbus-c++/sdbus-c++.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace yvtest {

class StandInFileManager
{
public:
    explicit StandInFileManager(const std::string& address)
        : connection_(sdbus::createSessionBusConnectionWithAddress(address))
    {
        connection_->requestName("org.freedesktop.FileManager1");
        object_ = sdbus::createObject(*connection_, "/org/freedesktop/FileManager1");
        object_->registerMethod("ShowItems")
            .onInterface("org.freedesktop.FileManager1")
            .implementedAs([this](const std::vector<std::string>& uris, const std::string&) {
                std::lock_guard lock(mutex_);
                shown_.insert(shown_.end(), uris.begin(), uris.end());
            });
        object_->finishRegistration();
        connection_->enterEventLoopAsync();
    }
    ~StandInFileManager() { connection_->leaveEventLoop(); }

    std::vector<std::string> shown()
    {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    std::mutex mutex_;
    std::vector<std::string> shown_;
};

} // namespace yvtest
