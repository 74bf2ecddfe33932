#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
class DispatchQueue;
class PortListener;
} // namespace platform

// The pair of ports between the application and the file-launch helper. The application listens on
// ".host", the helper on ".client". Each send looks the peer up afresh and waits at most 5 s for the
// reply on the serial send queue; plain messages carry `msgId`, 30 to 65534 and round again.
class OpenWithConnector : public std::enable_shared_from_this<OpenWithConnector>
{
public:
    enum class Role { Application, Helper };
    using MessageHandler =
        std::function<std::optional<std::string>(const std::optional<std::string>& text, std::int32_t id)>;

    // Message ids of the channel; 300 is the Linux hand-over of a later helper start's files to the
    // running helper.
    enum OpenWithMessageId : std::int32_t {
        kOpenFileRequest = 101,
        kFileDownloaded = 102,
        kCannotOpenFile = 103,
        kRelaunch = 200,
        kSyncPaused = 201,
        kRequestOpenFiles = 202,
        kForbiddenName = 203,
        kSyncNotReady = 204,
        kOpenFilesHandover = 300,
    };

    static constexpr std::int32_t kFirstMessageId = 30;
    static constexpr std::int32_t kMessageIdLimit = 65535;

    // `firstMessageId` is for tests that need the end of the id range.
    static std::shared_ptr<OpenWithConnector> create(Role role, std::int32_t firstMessageId = kFirstMessageId);
    // The process's connector; its role is set by the program at start, before first use.
    static void setSharedRole(Role role);
    static OpenWithConnector& sharedInstance();

    ~OpenWithConnector();
    OpenWithConnector(const OpenWithConnector&) = delete;
    OpenWithConnector& operator=(const OpenWithConnector&) = delete;

    Role role() const { return role_; }
    const char* listenPortName() const;
    const char* peerPortName() const;

    // Registers the listen port unless one is held.
    void connect();
    // Stops listening and releases the port's name (at the program's end).
    void disconnect();
    bool isConnected() const;
    // Whether this side listens but its port file is gone (removed, or taken by another listener): connect()
    // cannot mend that, as the listener stays.
    bool lostItsPort() const;
    void observeFinderMessage(MessageHandler handler);

    void sendMessage(const std::string& text, std::int32_t messageId);
    void sendMessageWithCurrentId(const std::string& text);
    std::int32_t msgId() const { return msgId_.load(); }

    // Waits until the queued sends have run; false when `bound` passed first.
    bool waitUntilSent(std::chrono::milliseconds bound);

    struct Key
    {
    };
    OpenWithConnector(Key, Role role, std::int32_t firstMessageId);

private:
    void sendNow(const std::string& text, std::int32_t messageId);
    void advanceMessageId();

    const Role role_;
    // Advanced on the send queue, read by callers on any thread.
    std::atomic<std::int32_t> msgId_;
    std::shared_ptr<platform::DispatchQueue> msgHandleQ_;
    mutable std::mutex mutex_; // guards the handler and the listen port
    MessageHandler invoke_;
    std::unique_ptr<platform::PortListener> portListener_;
};
