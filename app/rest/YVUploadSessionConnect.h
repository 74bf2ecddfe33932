#pragma once

#include "app/foundation/YVError.h"
#include "app/rest/YVMessage.h"
#include "app/rest/YVUploadConnectSettings.h"
#include "platform/files/UniqueFd.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct addrinfo;
class YVRequest;
class YVUploadSessionResponseDelegate;

// The socket connection of one part upload: TCP to the upload server, with TLS on the ports the settings
// name (chain and host name always verified), raw HTTP/1.1 written and read on it. The socket is
// non-blocking; every wait on it is bounded by the settings' time-outs and ends at once on close().
//
// Everything but close() runs on the thread of the part that owns the connection.
class YVUploadSessionConnect
{
public:
    // What the socket is ready for after a wait.
    struct Events
    {
        bool spaceAvailable = false;
        bool bytesAvailable = false;
    };
    enum class WaitResult { Ready, TimedOut, Closed };

    // The error domain and code of a connection the peer ended while a message was read.
    static constexpr const char* kAppErrorDomain = "YVAppErrorDomain";
    static constexpr std::int64_t kPeerEndedCode = 902;

    YVUploadSessionConnect(std::string host, std::int64_t port, YVUploadSessionResponseDelegate* delegate,
                           YVUploadConnectSettings settings = {});
    ~YVUploadSessionConnect();
    YVUploadSessionConnect(const YVUploadSessionConnect&) = delete;
    YVUploadSessionConnect& operator=(const YVUploadSessionConnect&) = delete;

    // Connects (and shakes hands on a TLS port) within the connect time-out.
    bool open(YVError* error);
    // Ends the connection from any thread: a wait or transfer on the owner's thread returns at once.
    void close();
    bool isClosed() const { return closed_.load(); }
    bool usesTLS() const;
    const std::string& host() const { return host_; }
    std::int64_t port() const { return port_; }

    // Writes the whole request (head, and body when it carries one), bounded by the I/O time-out.
    bool sendRequest(const YVRequest& request, YVError* error);
    bool sendBytes(const char* bytes, std::size_t size, YVError* error);
    // One write: the bytes the socket took, 0 when it has no space now, negative on failure (with the error).
    std::int64_t sendUploadContentsWithBytes(const char* bytes, std::size_t length, YVError* error);

    // Reads one response (bytes kept from earlier reads first); nothing with the error on failure, on
    // time-out, or when the peer ends the connection first (kAppErrorDomain, kPeerEndedCode).
    std::unique_ptr<YVMessage> receiveResponse(YVError* error);
    std::unique_ptr<YVMessage> receiveMessageWithType(YVMessageType type, YVError* error);

    // Waits until the socket can take bytes (when `wantSpace`) or has bytes, within the I/O time-out.
    WaitResult waitForEvents(bool wantSpace, Events* events);
    // The "bytes available" event: reads what arrived and hands each complete message to the delegate; an
    // ended or failed input, or bytes that form no acceptable message, go to the delegate as a failure.
    void handleBytesAvailable();

    YVUploadSessionResponseDelegate* uploadDelegate = nullptr;

private:
    struct Tls;
    enum class IoStatus { Done, WouldBlock, Ended, Failed };
    struct IoResult
    {
        IoStatus status = IoStatus::Failed;
        std::size_t count = 0;
        YVError error;
    };

    bool connectSocket(YVError* error);
    // Looks the target up within the deadline; the addresses, or nothing with the error.
    std::shared_ptr<addrinfo> lookUp(const std::string& host, const std::string& service,
                                     std::chrono::steady_clock::time_point deadline, YVError* error);
    bool startTls(YVError* error);
    IoResult readSome(char* buffer, std::size_t size);
    IoResult writeSome(const char* bytes, std::size_t size);
    // Waits for `events` on the socket; Ready, TimedOut or Closed.
    WaitResult pollSocket(short events, std::chrono::milliseconds timeout, short* revents);
    // Splits the kept bytes into messages for the delegate; false once the input is unusable.
    bool deliverPendingMessages();
    bool failInput(const YVError& error);
    // Counts bytes that moved either way, for the speed floor.
    void noteMoved(std::size_t count) { sampleBytes_ += static_cast<std::int64_t>(count); }
    // True once the connection stayed below the speed floor for a whole I/O time-out.
    bool belowSpeedFloor();

    const std::string host_;
    const std::int64_t port_;
    const YVUploadConnectSettings settings_;
    platform::UniqueFd fd_;
    platform::UniqueFd wake_;
    std::unique_ptr<Tls> tls_;
    std::mutex closeMutex_;
    std::atomic<bool> closed_{false};
    bool inputEnded_ = false;
    bool writeWantsRead_ = false;
    std::string mPendingData;
    // The speed floor (from the end of open()): the bytes of the running sample and when the connection
    // went below the floor.
    bool floorActive_ = false;
    std::chrono::steady_clock::time_point sampleStart_;
    std::int64_t sampleBytes_ = 0;
    std::optional<std::chrono::steady_clock::time_point> slowSince_;
};
