#pragma once

// A misbehaving HTTPS server on 127.0.0.1 for the tests of how the clients end a call that a peer drags
// out or spoils. Every request, whatever its path and method, is read whole (head and Content-Length
// body) and then answered in the one way the current mode says. It counts the connections that are open
// on its side: a connection stays counted until the client closed it (or, for modes that end the answer
// themselves, until the server closed it).
//
// The certificate names "localhost", 127.0.0.1 and the names given, signed by a CA made for it (or the
// CA given, as the local drive service's one).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace yvtest {

enum class HostileMode {
    // A 200 answer that promises more body than it sends, then the connection is closed.
    TruncatedBody,
    // A 200 answer whose body comes two bytes every half second, for ever.
    EndlessTrickle,
    // A status line followed by header fields that never end.
    EndlessHeaders,
    // A good, complete answer, but only after `lateBy`.
    LateAnswer,
    // A complete answer: {"code":1,"x": + 100,000 "[" + 100,000 "]" + }.
    DeepNesting,
};

const char* hostileModeName(HostileMode mode);

struct HostileServerOptions
{
    // Where the TLS files are written; the certificate names "*.kaltopemra.example" besides the loopback.
    static HostileServerOptions in(std::filesystem::path folder,
                                   std::chrono::milliseconds lateBy = std::chrono::seconds(8));

    std::filesystem::path folder;
    std::vector<std::string> names;
    // A CA to sign with (both or neither).
    std::filesystem::path caCert;
    std::filesystem::path caKey;
    std::chrono::milliseconds lateBy{std::chrono::seconds(4)};
};

class HostileServer
{
public:
    explicit HostileServer(HostileServerOptions options);
    // Closes every connection and waits for its threads.
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    void setMode(HostileMode mode);
    int port() const;
    const std::filesystem::path& caCert() const;

    // Requests read whole so far.
    int requestCount() const;
    // Connections accepted and not yet closed on the server's side.
    int openConnections() const;
    // Waits until no connection is open; false when `bound` passed first.
    bool waitUntilNoConnection(std::chrono::milliseconds bound) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace yvtest
