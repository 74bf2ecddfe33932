/*
 * Tracks a server context's live TLS connections through OpenSSL's own callbacks. The info
 * callback finds the set through the context's ex data, adds a connection when its handshake
 * starts and counts it when the handshake finishes; the ex-data free callback removes it when the
 * SSL object goes. One mutex guards the map, the counted set and the totals.
 */
#include "tests/drive-service/TlsConnections.h"

#include <sys/socket.h>

namespace drivesvc {

int TlsConnections::contextIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int TlsConnections::connectionIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &TlsConnections::onFree);
    return index;
}

TlsConnections::TlsConnections(SSL_CTX* context) : context_(context)
{
    connectionIndex();
    SSL_CTX_set_ex_data(context_, contextIndex(), this);
    SSL_CTX_set_info_callback(context_, &TlsConnections::onInfo);
}

TlsConnections::~TlsConnections()
{
    SSL_CTX_set_info_callback(context_, nullptr);
    SSL_CTX_set_ex_data(context_, contextIndex(), nullptr);
    // Connections still open keep a pointer to this set; they no longer reach it.
    std::lock_guard lock(mutex_);
    for (const auto& [ssl, fd] : open_)
        SSL_set_ex_data(ssl, connectionIndex(), nullptr);
}

void TlsConnections::closeAll()
{
    std::lock_guard lock(mutex_);
    // shutdown leaves the descriptor open, and the entry stays until onFree removes it. Holding
    // the lock makes remove wait, so the map does not change during the loop.
    for (const auto& [ssl, fd] : open_)
        ::shutdown(fd, SHUT_RDWR);
}

std::size_t TlsConnections::openCount() const
{
    std::lock_guard lock(mutex_);
    return open_.size();
}

TlsConnections::Handshakes TlsConnections::handshakes() const
{
    std::lock_guard lock(mutex_);
    return handshakes_;
}

void TlsConnections::onInfo(const SSL* ssl, int where, int)
{
    if ((where & (SSL_CB_HANDSHAKE_START | SSL_CB_HANDSHAKE_DONE)) == 0)
        return;
    auto* connections = static_cast<TlsConnections*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), contextIndex()));
    if (!connections)
        return;
    if (where & SSL_CB_HANDSHAKE_START)
        connections->add(const_cast<SSL*>(ssl));
    if (where & SSL_CB_HANDSHAKE_DONE)
        connections->countFinished(ssl);
}

void TlsConnections::onFree(void* parent, void* pointer, CRYPTO_EX_DATA*, int, long, void*)
{
    // Also runs for connections that were not added or that outlived the set; their pointer is
    // null.
    if (pointer)
        static_cast<TlsConnections*>(pointer)->remove(static_cast<SSL*>(parent));
}

void TlsConnections::add(SSL* ssl)
{
    const int fd = SSL_get_fd(ssl);
    if (fd < 0)
        return;
    std::lock_guard lock(mutex_);
    // A repeated handshake start finds the entry already there and changes nothing.
    if (open_.emplace(ssl, fd).second)
        SSL_set_ex_data(ssl, connectionIndex(), this);
}

void TlsConnections::countFinished(const SSL* ssl)
{
    std::lock_guard lock(mutex_);
    if (!counted_.insert(ssl).second)
        return;
    ++handshakes_.finished;
    if (SSL_session_reused(ssl))
        ++handshakes_.resumed;
}

void TlsConnections::remove(SSL* ssl)
{
    std::lock_guard lock(mutex_);
    open_.erase(ssl);
    // Forgetting it here lets a later SSL object at the same address be counted as new.
    counted_.erase(ssl);
}

} // namespace drivesvc
