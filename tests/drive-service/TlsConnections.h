#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <set>

namespace drivesvc {

// The TLS connections of one server context that are open now. A connection counts from the start of its
// handshake until its TLS object is freed, which the server does before it closes the socket, so every
// socket named here is still that connection's. Closing them ends the connections a client keeps idle
// for reuse, which would otherwise hold a stopping server until their keep-alive time ran out.
// It also counts the handshakes that finished, and of them those that resumed an earlier session.
class TlsConnections
{
public:
    struct Handshakes
    {
        std::size_t finished = 0;
        std::size_t resumed = 0;
    };

    explicit TlsConnections(SSL_CTX* context);
    ~TlsConnections();
    TlsConnections(const TlsConnections&) = delete;
    TlsConnections& operator=(const TlsConnections&) = delete;

    // Shuts every open connection down in both directions; its server thread then ends it.
    void closeAll();
    std::size_t openCount() const;
    Handshakes handshakes() const;

private:
    // Where a context keeps its set, and where a connection keeps the set it was counted in (whose
    // clean-up runs when the connection's TLS object is freed).
    static int contextIndex();
    static int connectionIndex();
    static void onInfo(const SSL* ssl, int where, int result);
    static void onFree(void* parent, void* pointer, CRYPTO_EX_DATA* data, int index, long argument, void* extra);
    void add(SSL* ssl);
    void countFinished(const SSL* ssl);
    void remove(SSL* ssl);

    SSL_CTX* context_;
    mutable std::mutex mutex_;
    std::map<SSL*, int> open_;
    // The open connections whose first handshake was counted (later messages of a finished handshake, such as
    // session tickets, may report it finished again).
    std::set<const SSL*> counted_;
    Handshakes handshakes_;
};

} // namespace drivesvc
