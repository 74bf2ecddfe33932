#pragma once

// The access guard as the tray program sees it: a peer on the guard's channel at a socket of the test's own,
// running and with its marks armed. The program is pointed at it with --guard-socket. Link
// yv_platform_channel.

#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "platform/channel/PortListener.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace yvtest {

class StandInGuard
{
public:
    explicit StandInGuard(const std::filesystem::path& socket)
    {
        platform::ListenerOptions options;
        options.socketPath = socket.string();
        auto listener = platform::PortListener::listenWithSource(
            SystemExtensionSupports::XPC_CONNECTION_KEY,
            [](const platform::PeerMessageSource&, const std::optional<std::string>&, std::int32_t message) {
                return std::string(message == SystemExtensionSupports::GUARD_MESSAGE_CHECK_FULL_DISK_ACCESS ? "1"
                                                                                                            : "");
            },
            options);
        EXPECT_TRUE(listener) << listener.error().message;
        if (listener)
            listener_ = std::move(listener.value());
    }

private:
    std::unique_ptr<platform::PortListener> listener_;
};

} // namespace yvtest
