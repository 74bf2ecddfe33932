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
class PortSender;
} // namespace platform

// The pair of ports between the helper service and the file-manager module. The service listens on the
// ".client" port and sends to ".host"; the module the other way round. Sends run one at a time on the
// serial send queue, each waiting at most 5 s for its reply there, never on the caller's thread.
// Incoming messages are answered on the listen port's thread.
class FinderConnector
{
public:
    enum class Role { Service, Extension };
    // (text or none, message id) -> reply text; none answers the empty text.
    using MessageHandler =
        std::function<std::optional<std::string>(const std::optional<std::string>& text, std::int32_t id)>;

    explicit FinderConnector(Role role);
    ~FinderConnector();
    FinderConnector(const FinderConnector&) = delete;
    FinderConnector& operator=(const FinderConnector&) = delete;

    // The process's connector; its role is set by the program at start, before first use.
    static void setSharedRole(Role role);
    static FinderConnector& sharedInstance();

    Role role() const { return role_; }
    const char* listenPortName() const;
    const char* peerPortName() const;

    // Registers the listen port unless one is held (an invalidated one still counts as held).
    void connect();
    void unconnect() { unRegisterPort(); }
    void observeFinderMessage(MessageHandler handler);

    // The counter, negated in the extension's role.
    std::int32_t currentMessageId() const;
    void generateNewMessageId();

    void sendMessage(const std::string& text, int priority = 1);
    void sendMessage(const std::string& text, std::int32_t messageId, int priority);
    void sendMessageWithId(const std::string& text, std::int32_t messageId) { sendMessage(text, messageId, 1); }

    void registerPort();
    void unRegisterPort();
    // The listen port's name while one is held, else empty.
    std::string currentListenPort() const;
    bool isValidListenPort() const;

    // False while nobody listened at the peer's name at the last look and no port of the peer appeared
    // since: a message sent now would be dropped, so callers may skip making it.
    bool peerMayListen();
    // The peer made itself known (its restart broadcast): the next send looks its port up again.
    void peerAppeared();

    // Waits until the queued sends have run; false when `bound` passed first (tests, shutdown).
    bool waitUntilSent(std::chrono::milliseconds bound);

    // What the queued sends use; they hold it, so sends still queued when the connector goes never
    // reach a destroyed connector.
    struct SendState;

private:
    std::string receive(const std::optional<std::string>& text, std::int32_t id);

    const Role role_;
    std::shared_ptr<SendState> sendState_;
    std::shared_ptr<platform::DispatchQueue> sendQueue_;
    mutable std::mutex mutex_; // guards the handler and the listen port
    MessageHandler handler_;
    std::unique_ptr<platform::PortListener> listenPort_;
};
