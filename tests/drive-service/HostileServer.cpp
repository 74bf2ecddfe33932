/*
 * Runs a small TLS server whose answers are spoiled on purpose, with one thread that accepts and
 * one thread for each connection. A connection thread does the handshake, reads a request, answers
 * it once in the mode set at that moment, and then closes its own socket. The sockets and threads
 * are kept in a map under one mutex, which is also what the connection count and the waiting calls
 * look at. A finished thread cannot join itself, so it moves its handle to a second list that the
 * destructor joins. Long answers keep checking for a closed client or a stopping server, so
 * neither leaves a thread hanging.
 */
#include "tests/drive-service/HostileServer.h"

#include "tests/drive-service/TestCertificates.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace yvtest {

namespace {

using Clock = std::chrono::steady_clock;
// Bounds how much is collected while the end of the head is still missing. It is tested before
// each read, so the text can pass it by one buffer.
constexpr std::size_t kMaxHead = 1 << 20;
constexpr std::chrono::milliseconds kTrickleEvery{500};
// The longest a pause sleeps before it looks again for a stop or a closed client.
constexpr std::chrono::milliseconds kCheckEvery{50};
constexpr int kNesting = 100000;

struct SslDeleter
{
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct SslCtxDeleter
{
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

// The length is whatever the caller claims, not measured, which lets a mode promise more than it
// sends.
std::string head(std::string_view contentType, long long contentLength)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(contentType) +
           "\r\nContent-Length: " + std::to_string(contentLength) + "\r\nConnection: close\r\n\r\n";
}

std::string completeAnswer(const std::string& body)
{
    return head("application/json", static_cast<long long>(body.size())) + body;
}

// With 100,000 levels the body has 14 + 200,000 + 1 = 200,015 bytes. It is well-formed JSON, so
// only the depth can trouble a parser.
std::string deepBody()
{
    std::string body = R"({"code":1,"x":)";
    body.append(kNesting, '[');
    body.append(kNesting, ']');
    body += "}";
    return body;
}

// Expects the head with its line ends. The search includes the line break before the name, so
// neither the request line nor the end of a longer field name can match.
std::optional<long long> contentLengthOf(std::string_view headText)
{
    std::string lower(headText);
    // Field names are case-insensitive in HTTP, so the search runs on a lowered copy.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos)
        return std::nullopt;
    // 17 is the length of the text searched for, line break and colon included. For
    // "Content-Length: 12" the rest is " 12", and atoll skips the space and gives 12.
    return std::atoll(lower.c_str() + at + 17);
}

} // namespace

HostileServerOptions HostileServerOptions::in(std::filesystem::path folder, std::chrono::milliseconds lateBy)
{
    HostileServerOptions options;
    options.folder = std::move(folder);
    options.names = {"*.kaltopemra.example"};
    // Replaces the member's default of 4 seconds, even when the caller leaves the argument out.
    options.lateBy = lateBy;
    return options;
}

const char* hostileModeName(HostileMode mode)
{
    switch (mode) {
    case HostileMode::TruncatedBody:
        return "a truncated body";
    case HostileMode::EndlessTrickle:
        return "an endless trickle";
    case HostileMode::EndlessHeaders:
        return "headers without end";
    case HostileMode::LateAnswer:
        return "a late answer";
    case HostileMode::DeepNesting:
        return "deep nesting";
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new mode is not named here.
    return "?";
}

// What the threads share. `mutex` guards `connections` and `ended`; `stopping`, `mode` and
// `requests` are atomics and are read without it. Options, TLS files, context and port are set
// before the acceptor starts and not changed afterwards.
struct HostileServer::Impl
{
    HostileServerOptions options;
    drivesvc::TlsFiles tls;
    std::unique_ptr<SSL_CTX, SslCtxDeleter> context;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<HostileMode> mode{HostileMode::TruncatedBody};
    std::atomic<int> requests{0};
    std::thread acceptor;

    mutable std::mutex mutex;
    mutable std::condition_variable connectionsChanged;
    std::map<int, std::thread> connections; // by socket; the thread closes its socket and leaves
    // Handles of threads that have left `connections`. They stay here until the destructor joins
    // them.
    std::vector<std::thread> ended;

    void acceptLoop();
    void serve(int fd);
    void release(int fd);

    // True once the client closed its side (bytes it sends meanwhile are dropped).
    static bool peerClosed(int fd)
    {
        // Reads the raw socket below TLS, so it takes bytes away from the SSL object. Use it only
        // once the request has been read and nothing more is expected through SSL_read.
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0)
                continue;
            if (got == 0)
                return true;
            // Nothing to read, or an interrupted call, means still open. Other errors, such as a
            // reset, count as closed.
            return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        }
    }

    // Waits `span` unless the client closes or the server stops first; true when the full span passed.
    bool pause(int fd, std::chrono::milliseconds span) const
    {
        // Works in steps of at most 50 ms. Data or a close from the client wakes poll early, and
        // the loop then decides by itself, so poll's result is not needed. A stop is noticed at
        // the next step.
        const auto until = Clock::now() + span;
        while (Clock::now() < until) {
            if (stopping || peerClosed(fd))
                return false;
            pollfd watch{fd, POLLIN, 0};
            ::poll(&watch, 1, static_cast<int>(kCheckEvery.count()));
        }
        return !stopping && !peerClosed(fd);
    }

    // Sends everything or reports false. SSL_write blocks while the client does not read; a client
    // that closes or the destructor's shutdown ends that wait with an error.
    static bool writeAll(SSL* ssl, std::string_view data)
    {
        while (!data.empty()) {
            const int wrote = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
            if (wrote <= 0)
                return false;
            data.remove_prefix(static_cast<std::size_t>(wrote));
        }
        return true;
    }

    // Reads one request whole: its head and a Content-Length body.
    static bool readRequest(SSL* ssl)
    {
        std::string text;
        char buffer[16384];
        std::size_t end = std::string::npos;
        while ((end = text.find("\r\n\r\n")) == std::string::npos) {
            if (text.size() > kMaxHead)
                return false;
            const int got = SSL_read(ssl, buffer, sizeof buffer);
            if (got <= 0)
                return false;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        // The cut keeps the line break that ends the last field. Without a Content-Length the
        // request counts as having no body.
        long long left = contentLengthOf(std::string_view(text).substr(0, end + 2)).value_or(0);
        // Takes off the body bytes that came along with the head. With the blank line found at 100
        // and 110 bytes read, 110 - 100 - 4 = 6 are already here.
        left -= static_cast<long long>(text.size() - end - 4);
        while (left > 0) {
            const int got = SSL_read(ssl, buffer, static_cast<int>(std::min<long long>(left, sizeof buffer)));
            if (got <= 0)
                return false;
            left -= got;
        }
        return true;
    }

    void misbehave(SSL* ssl, int fd)
    {
        // The mode is read once, so a later setMode does not change an answer that is under way.
        switch (mode.load()) {
        case HostileMode::TruncatedBody:
            // The head promises 4096 bytes and the text is far shorter; returning lets serve close
            // the connection in the middle of the body.
            writeAll(ssl, head("application/json", 4096) + R"({"code":0,"message":"success","result":{"items":[)");
            return;
        case HostileMode::EndlessTrickle:
            // At two bytes every half second the promised 1 MiB would take about three days, so a
            // client sees no end. The spaces sent are valid JSON whitespace.
            if (!writeAll(ssl, head("application/json", 1 << 20)))
                return;
            while (pause(fd, kTrickleEvery) && writeAll(ssl, "  ")) {
            }
            return;
        case HostileMode::EndlessHeaders: {
            // One block of 100 fields is 7,990 bytes and is sent again and again. The blank line
            // that would end the head is never written.
            std::string lines;
            for (int i = 0; i < 100; ++i)
                lines += "X-Hostile-" + std::to_string(i) + ": " + std::string(64, 'a') + "\r\n";
            if (!writeAll(ssl, "HTTP/1.1 200 OK\r\n"))
                return;
            while (!stopping && !peerClosed(fd) && writeAll(ssl, lines)) {
            }
            return;
        }
        case HostileMode::LateAnswer:
            // Nothing is sent when the client gives up or the server stops during the wait.
            if (pause(fd, options.lateBy))
                writeAll(ssl,
                         completeAnswer(R"({"code":0,"message":"success","result":{"serverTime":1700000000000}})"));
            return;
        case HostileMode::DeepNesting:
            writeAll(ssl, completeAnswer(deepBody()));
            return;
        }
    }
};

HostileServer::HostileServer(HostileServerOptions options) : impl_(std::make_unique<Impl>())
{
    // A client that closes while the server writes must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    impl_->options = std::move(options);
    impl_->tls = drivesvc::makeTlsFiles(
        drivesvc::TlsOptions{impl_->options.folder, impl_->options.names, impl_->options.caCert, impl_->options.caKey});
    impl_->context.reset(SSL_CTX_new(TLS_server_method()));
    if (!impl_->context ||
        SSL_CTX_use_certificate_chain_file(impl_->context.get(), impl_->tls.serverCert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl_->context.get(), impl_->tls.serverKey.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("the hostile server cannot load its certificate");

    impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(impl_->listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The port stays 0, so the system picks a free one; getsockname then reads it back into the
    // same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(impl_->listener, 64) != 0 ||
        ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error(std::string("the hostile server cannot listen: ") + std::strerror(errno));
    impl_->port = ntohs(address.sin_port);
    // Started last, because the loop uses the listener and the context at once. It captures the
    // Impl pointer, which stays the same for the server's whole life.
    impl_->acceptor = std::thread([impl = impl_.get()] { impl->acceptLoop(); });
}

HostileServer::~HostileServer()
{
    // The flag goes first, so the acceptor finds it set when the shutdown wakes it from accept.
    // Once it is joined, no connection can be added.
    impl_->stopping = true;
    ::shutdown(impl_->listener, SHUT_RDWR);
    impl_->acceptor.join();
    ::close(impl_->listener);
    std::unique_lock lock(impl_->mutex);
    // Only shut down here, not closed: that wakes threads blocked in a read or write, and each
    // then closes its own socket in release. Holding the mutex keeps every number in the map from
    // being closed and reused meanwhile.
    for (auto& [fd, thread] : impl_->connections)
        ::shutdown(fd, SHUT_RDWR);
    impl_->connectionsChanged.wait(lock, [this] { return impl_->connections.empty(); });
    // By now every connection thread has put its handle here, so joining these covers them all.
    auto ended = std::move(impl_->ended);
    lock.unlock();
    for (auto& thread : ended)
        thread.join();
}

void HostileServer::Impl::acceptLoop()
{
    while (!stopping) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // A signal, or a client that left before it was accepted, is no reason to stop
            // accepting.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        // Held from before the thread starts until its entry is in the map. A connection that ends
        // at once then waits in release and still finds itself.
        std::lock_guard lock(mutex);
        if (stopping) {
            ::close(fd);
            return;
        }
        connections.emplace(fd, std::thread([this, fd] { serve(fd); }));
        connectionsChanged.notify_all();
    }
}

void HostileServer::Impl::serve(int fd)
{
    std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(context.get()));
    if (ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_accept(ssl.get()) == 1) {
        // Every mode ends the connection with its one answer.
        if (!stopping && readRequest(ssl.get())) {
            ++requests;
            misbehave(ssl.get(), fd);
        }
    }
    // Freed before the socket is closed, since it still refers to it. SSL_set_fd leaves closing
    // the descriptor to the caller, so release closes it exactly once.
    ssl.reset();
    release(fd);
}

// Close and erase happen under one lock. The system may hand the same number to the next accept
// straight away, and that entry can go in only after the old one is gone.
void HostileServer::Impl::release(int fd)
{
    std::lock_guard lock(mutex);
    ::close(fd);
    const auto found = connections.find(fd);
    if (found != connections.end()) {
        ended.push_back(std::move(found->second));
        connections.erase(found);
    }
    connectionsChanged.notify_all();
}

// Applies to requests whose answer has not begun, also on connections that are already open.
void HostileServer::setMode(HostileMode mode)
{
    impl_->mode = mode;
}

int HostileServer::port() const
{
    return impl_->port;
}

const std::filesystem::path& HostileServer::caCert() const
{
    return impl_->tls.caCert;
}

// Raised before the answer starts, so a client that has received any of it is already counted.
int HostileServer::requestCount() const
{
    return impl_->requests.load();
}

int HostileServer::openConnections() const
{
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(impl_->connections.size());
}

// Returns at once when nothing is open. A client still in the listen queue is not in the map yet
// and does not count.
bool HostileServer::waitUntilNoConnection(std::chrono::milliseconds bound) const
{
    std::unique_lock lock(impl_->mutex);
    return impl_->connectionsChanged.wait_for(lock, bound, [this] { return impl_->connections.empty(); });
}

} // namespace yvtest
