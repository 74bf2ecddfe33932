// The raw part-upload listener: "PUT /file/parallel-upload.api?…" (also under "/rl/<n>") over plain TCP and
// TLS, each part's bytes written at its offset into the file of its parallel session.
#include "tests/drive-service/PartUploads.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace drivesvc {

namespace {

// Matched exactly, case included, against the request path after the query has been cut off and
// splitResourceLocation has run.
constexpr const char* kPartUploadPath = "/file/parallel-upload.api";
// Tested before each further read, so a head can pass this limit by up to one kReadSize before the
// connection is dropped.
constexpr std::size_t kMaxHeadSize = 64 * 1024;
constexpr std::size_t kReadSize = 64 * 1024;
// Set as both the receive and the send timeout of an accepted socket. A peer that is silent for
// this long makes read return 0, which ends its connection.
constexpr int kSocketTimeoutSeconds = 60;
// A small receive buffer, so a client that is told to stop is still sending when the answer reaches it.
constexpr int kReceiveBufferSize = 64 * 1024;
// How long the listener reads on after an early answer, so the client reads that answer instead of a reset.
constexpr std::chrono::seconds kLingerBound{10};

// The header keeps the context as void*, so it needs no OpenSSL include; this cast is the one
// place that turns it back.
SSL_CTX* asContext(void* context)
{
    return static_cast<SSL_CTX*>(context);
}

// Opens a listening IPv4 socket on the loopback address and hands its ownership to the caller.
// With port 0 the kernel picks a free port, and *boundPort then tells which one. Throws if any
// step from socket to getsockname fails, closing the socket first where one was made.
int listenOn(int port, int* boundPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("the part-upload listener cannot make a socket");
    // Both options have to be set before listen: address reuse lets a restarted service bind while
    // old connections linger in TIME_WAIT, and accepted sockets inherit the receive buffer size
    // from the listening one.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferSize, sizeof kReceiveBufferSize);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // getsockname overwrites address with what was really bound, which is where the port reported
    // below comes from.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error(fmt::format("the part-upload listener cannot listen on port {}", port));
    }
    *boundPort = ntohs(address.sin_port);
    return fd;
}

const char* reasonOf(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// The casts to unsigned char matter: tolower on a negative char is undefined.
bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Header names are matched without regard to case, as HTTP requires. The first match wins when a
// header is repeated.
std::optional<std::string> headerOf(const Fields& headers, const std::string& name)
{
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name))
            return value;
    return std::nullopt;
}

// Like headerOf, but for query parameters, whose names must match exactly.
std::optional<std::string> fieldOf(const Fields& fields, const std::string& name)
{
    for (const auto& [key, value] : fields)
        if (key == name)
            return value;
    return std::nullopt;
}

// Walks the "Cookie" header pair by pair. For "a=1; b=2" and the name "b", the first pair "a=1"
// does not match, start moves to 4, " b=2" loses its leading space and "2" is returned. Pairs
// without "=" are skipped, and cookie names are case-sensitive.
std::optional<std::string> cookieOf(const Fields& headers, const std::string& name)
{
    const auto header = headerOf(headers, "Cookie");
    if (!header)
        return std::nullopt;
    std::size_t start = 0;
    while (start < header->size()) {
        auto end = header->find(';', start);
        if (end == std::string::npos)
            end = header->size();
        std::string pair = header->substr(start, end - start);
        pair.erase(0, pair.find_first_not_of(' '));
        if (const auto equals = pair.find('='); equals != std::string::npos && pair.substr(0, equals) == name)
            return pair.substr(equals + 1);
        start = end + 1;
    }
    return std::nullopt;
}

// Accepts plain digits only, so a sign, a space or an empty text gives nothing. stoll alone would
// take "-5" or "12abc"; here those fail the digit test.
std::optional<std::int64_t> decimal(const std::string& text)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    try {
        // A run of digits too long for 64 bits makes stoll throw, which is turned into "no number"
        // as well.
        return std::stoll(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// Also used by serveRequest to log the fault that was applied to a part.
void to_json(nlohmann::json& j, const PartFault& f)
{
    j = {{"id", f.id},     {"instance", f.instance},       {"action", f.action}, {"afterBytes", f.afterBytes},
         {"body", f.body}, {"contentType", f.contentType}, {"status", f.status}, {"thenClose", f.thenClose},
         {"code", f.code}, {"stallMs", f.stallMs},         {"times", f.times}};
}

// A key that is missing keeps the field's current value, so {"action": "close"} applies to any
// part, for ever. The id is not read, because addFault assigns it. A value of the wrong type
// throws.
void from_json(const nlohmann::json& j, PartFault& f)
{
    f.instance = j.value("instance", f.instance);
    f.action = j.value("action", f.action);
    f.afterBytes = j.value("afterBytes", f.afterBytes);
    f.body = j.value("body", f.body);
    f.contentType = j.value("contentType", f.contentType);
    f.status = j.value("status", f.status);
    f.thenClose = j.value("thenClose", f.thenClose);
    f.code = j.value("code", f.code);
    f.stallMs = j.value("stallMs", f.stallMs);
    f.times = j.value("times", f.times);
}

// One accepted connection: its socket, its TLS state, and bytes read past the current request's head.
struct PartUploadListener::Connection
{
    int fd = -1;
    SSL* ssl = nullptr;
    bool tls = false;
    // Filled by serveRequest with whatever followed the blank line: the start of the body, or
    // after a complete part the start of the next request. read must drain it before touching the
    // socket, or bytes would come out of order.
    std::string buffered;
    std::atomic<bool> done{false};

    // SSL_free goes first because the TLS object still refers to the socket. It does not close a
    // descriptor given through SSL_set_fd, so the close below is needed for TLS too.
    ~Connection()
    {
        if (ssl)
            SSL_free(ssl);
        if (fd >= 0)
            ::close(fd);
    }

    // Bytes taken first from what was read past the head; 0 at the end or on failure.
    std::size_t read(char* buffer, std::size_t size)
    {
        if (!buffered.empty()) {
            const std::size_t count = std::min(size, buffered.size());
            std::memcpy(buffer, buffered.data(), count);
            buffered.erase(0, count);
            return count;
        }
        if (tls) {
            // The size is capped because SSL_read takes an int.
            const int result = SSL_read(ssl, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
            // OpenSSL's error queue belongs to the thread; emptying it keeps an old error from
            // confusing a later call.
            ERR_clear_error();
            return result > 0 ? static_cast<std::size_t>(result) : 0;
        }
        for (;;) {
            const ssize_t result = ::recv(fd, buffer, size, 0);
            if (result < 0 && errno == EINTR)
                continue;
            return result > 0 ? static_cast<std::size_t>(result) : 0;
        }
    }

    // Loops until all of data is out, since one send may take only part of it. Returns false as
    // soon as the peer is gone or the send timeout expires.
    bool write(const std::string& data)
    {
        std::size_t sent = 0;
        while (sent < data.size()) {
            if (tls) {
                const int result = SSL_write(ssl, data.data() + sent, static_cast<int>(data.size() - sent));
                ERR_clear_error();
                if (result <= 0)
                    return false;
                sent += static_cast<std::size_t>(result);
                continue;
            }
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
            // that would end the whole process.
            const ssize_t result = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (result < 0 && errno == EINTR)
                continue;
            if (result <= 0)
                return false;
            sent += static_cast<std::size_t>(result);
        }
        return true;
    }

    // The result of the write is ignored: if the peer has gone, the next read on the connection
    // notices. The close flag only sets the header, so the caller must end the connection itself.
    void answer(int status, const std::string& contentType, const std::string& body, bool close)
    {
        write(fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: {}\r\n\r\n{}",
                          status, reasonOf(status), contentType, body.size(), close ? "close" : "keep-alive", body));
    }

    void answerJson(const nlohmann::json& body, bool close, int status = 200)
    {
        answer(status, "application/json;charset=UTF-8", body.dump(), close);
    }

    // After an answer that ends the connection early: the peer may still be sending; read and drop
    // what it sends (bounded) so that it reads the answer rather than a reset.
    void linger()
    {
        // On plain TCP the peer sees the end of the answer at once while its own bytes can still
        // be received.
        if (!tls)
            ::shutdown(fd, SHUT_WR);
        const auto deadline = std::chrono::steady_clock::now() + kLingerBound;
        char sink[kReadSize];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{fd, POLLIN, 0};
            // Bytes already buffered here or inside OpenSSL do not show up in poll, so they are
            // checked first. Otherwise the wait of 200 ms at a time lets the deadline be tested
            // again.
            if (buffered.empty() && !(tls && SSL_pending(ssl) > 0) && ::poll(&ready, 1, 200) <= 0)
                continue;
            if (read(sink, sizeof sink) == 0)
                return;
        }
    }

    // Shuts the socket down without closing it, so stop can call this from another thread: a
    // blocked read wakes up, and the descriptor stays valid until the destructor runs.
    void cut() { ::shutdown(fd, SHUT_RDWR); }
};

PartUploadListener::PartUploadListener(ServiceContext& context, ParallelUploadStore& uploads, const TlsFiles& tls,
                                       int plainPort, int tlsPort)
    : context_(context), uploads_(uploads)
{
    // The context is shared by all TLS connections and must outlive them.
    SSL_CTX* sslContext = SSL_CTX_new(TLS_server_method());
    if (!sslContext || SSL_CTX_use_certificate_chain_file(sslContext, tls.serverCert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(sslContext, tls.serverKey.c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(sslContext);
        throw std::runtime_error("the part-upload listener cannot load its certificate");
    }
    sslContext_ = sslContext;
    // Binding happens here rather than in start, so the port numbers are known, and clients can
    // already queue up, before any thread accepts.
    plainFd_ = listenOn(plainPort, &plainPort_);
    tlsFd_ = listenOn(tlsPort, &tlsPort_);
}

// stop joins the connection threads, which use the TLS context, so it has to come before the
// context is freed.
PartUploadListener::~PartUploadListener()
{
    stop();
    SSL_CTX_free(asContext(sslContext_));
}

void PartUploadListener::start()
{
    // A stop on another thread reads the list of accept threads: both change it under the mutex.
    std::lock_guard lock(mutex_);
    if (stopping_)
        return;
    acceptThreads_.emplace_back([this] { acceptLoop(plainFd_, false); });
    acceptThreads_.emplace_back([this] { acceptLoop(tlsFd_, true); });
}

// The order is what makes this work: wake and join the accept threads, then cut and join the
// connections, then close the listening sockets. Only the first caller does it; a later or
// concurrent call returns at once without waiting.
void PartUploadListener::stop()
{
    if (stopping_.exchange(true))
        return;
    // Shutting down a listening socket makes a blocked accept4 fail, which ends acceptLoop.
    // Closing waits until after the joins, so the number cannot be reused by another file while a
    // thread still passes it to accept4.
    for (int fd : {plainFd_, tlsFd_})
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
    std::vector<std::thread> acceptThreads;
    {
        // The threads are moved out and joined without the mutex, because acceptLoop takes it to
        // register a connection and would otherwise deadlock with the join.
        std::lock_guard lock(mutex_);
        acceptThreads.swap(acceptThreads_);
    }
    for (auto& thread : acceptThreads)
        thread.join();
    std::vector<std::thread> threads;
    {
        // No accept thread is left by now, so the list is final and each connection still alive
        // gets cut.
        std::lock_guard lock(mutex_);
        for (const auto& weak : connections_)
            if (const auto connection = weak.lock())
                connection->cut();
        threads.swap(connectionThreads_);
    }
    for (auto& thread : threads)
        thread.join();
    for (int fd : {plainFd_, tlsFd_})
        if (fd >= 0)
            ::close(fd);
    plainFd_ = tlsFd_ = -1;
}

void PartUploadListener::acceptLoop(int listenFd, bool tls)
{
    while (!stopping_) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted call or a client that left before being accepted is no reason to
            // stop; any other error ends the loop, including the one caused by stop.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        auto connection = std::make_shared<Connection>();
        // From here the Connection owns the descriptor and closes it on each way out.
        connection->fd = fd;
        connection->tls = tls;
        const timeval timeout{kSocketTimeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        std::lock_guard lock(mutex_);
        // stop may have begun while accept4 was returning. No thread is started then, and leaving
        // the function drops the connection, which closes it.
        if (stopping_) {
            connection->cut();
            return;
        }
        // Entries whose thread has finished are dropped here, so the list does not grow with the
        // number of past connections.
        connections_.remove_if([](const std::weak_ptr<Connection>& weak) { return weak.expired(); });
        connections_.push_back(connection);
        // The thread's shared_ptr keeps the connection alive; the list holds a weak one, so a
        // finished connection closes its socket without waiting for stop.
        connectionThreads_.emplace_back([this, connection] { serve(connection); });
    }
}

// Runs on the connection's own thread. The TLS handshake is done here and not in acceptLoop, so a
// slow client does not hold up the others.
void PartUploadListener::serve(std::shared_ptr<Connection> connection)
{
    if (connection->tls) {
        connection->ssl = SSL_new(asContext(sslContext_));
        if (!connection->ssl || SSL_set_fd(connection->ssl, connection->fd) != 1 || SSL_accept(connection->ssl) != 1) {
            // The client refused the certificate, or went away.
            ERR_clear_error();
            connection->done = true;
            return;
        }
    }
    while (!stopping_ && serveRequest(*connection)) {
    }
    connection->cut();
    connection->done = true;
}

// Reads one head, checks it, streams the body into the session's file and answers. The connection
// can be reused only if the body was read to its last byte; otherwise the rest would be taken for
// the next request's head.
bool PartUploadListener::serveRequest(Connection& connection)
{
    // The head.
    std::string head;
    char buffer[kReadSize];
    std::size_t end = std::string::npos;
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        if (head.size() > kMaxHeadSize)
            return false;
        const std::size_t count = connection.read(buffer, sizeof buffer);
        if (count == 0)
            return false;
        head.append(buffer, count);
    }
    // Saved before the resize throws it away. The resize also drops the final line break, so the
    // last header line has no "\r\n" after it.
    connection.buffered = head.substr(end + 4);
    head.resize(end);

    LoggedRequest logged;
    const auto lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    const auto lastSpace = requestLine.rfind(' ');
    // A request line needs two separate spaces, as in "PUT /x HTTP/1.1". This answer is sent
    // before the request is logged, so it leaves no entry.
    if (firstSpace == std::string::npos || lastSpace == firstSpace) {
        connection.answerJson({{"code", 400}, {"message", "malformed request line"}}, true, 400);
        return false;
    }
    logged.method = requestLine.substr(0, firstSpace);
    const std::string target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    const auto question = target.find('?');
    logged.rawPath = target.substr(0, question);
    logged.query = question == std::string::npos ? std::string() : target.substr(question + 1);
    std::tie(logged.path, logged.rl) = splitResourceLocation(logged.rawPath);
    logged.params = parseFields(logged.query);
    // With no line break in the head there are no headers, and start is set to the end so the loop
    // does not run.
    for (std::size_t start = lineEnd == std::string::npos ? head.size() : lineEnd + 2; start < head.size();) {
        auto next = head.find("\r\n", start);
        if (next == std::string::npos)
            next = head.size();
        const std::string line = head.substr(start, next - start);
        if (const auto colon = line.find(':'); colon != std::string::npos) {
            const auto value = line.find_first_not_of(' ', colon + 1);
            logged.headers.emplace_back(line.substr(0, colon),
                                        value == std::string::npos ? std::string() : line.substr(value));
        }
        start = next + 2;
    }
    logged.host = headerOf(logged.headers, "Host").value_or("");
    // A missing header becomes an empty text, which decimal rejects, so absent and malformed
    // lengths are both refused below.
    const auto length = decimal(headerOf(logged.headers, "Content-Length").value_or(""));
    logged.bodySize = length.value_or(0);
    // Logged before the checks, so refused requests are recorded too. The number returned links
    // the later setAnswer calls to this entry.
    const std::int64_t seq = context_.state.logRequest(logged);
    // Used while body bytes may still be unread, so it ends the connection and lingers. The answer
    // is recorded before it is sent, so a client that has received it finds it in the log.
    auto refuse = [&](const nlohmann::json& body, int status) {
        context_.state.setAnswer(seq, status, {});
        connection.answerJson(body, true, status);
        connection.linger();
        return false;
    };

    if (logged.method != "PUT" || logged.path != kPartUploadPath)
        return refuse({{"code", 404}, {"message", "no such upload API"}}, 404);
    // The loop below counts raw body bytes and does not decode chunks, so the length has to be
    // known beforehand.
    if (headerOf(logged.headers, "Transfer-Encoding") || !length)
        return refuse({{"code", 400}, {"message", "a part needs a Content-Length"}}, 400);
    const auto session = context_.state.session();
    if (sessionRefusalCode(session, cookieOf(logged.headers, session.cookieName), logged.path))
        return refuse({{"resultcode", 2002}, {"message", "session expired"}}, 200);
    // The last part stores the file: the change is the uploading client's.
    const DriveStore::ChangeOrigin origin(headerOf(logged.headers, "UniqueKey"));
    const std::string key = fieldOf(logged.params, "parallelkey").value_or("");
    const auto instance = decimal(fieldOf(logged.params, "instanceid").value_or(""));
    const auto part = instance ? uploads_.part(key, *instance) : std::nullopt;
    if (!part)
        return refuse({{"code", ResultCode::BadParameter}, {"message", "no such parallel upload or part"}}, 200);
    // Equal lengths guarantee that reading part->size bytes consumes the body exactly.
    if (*length != part->size)
        return refuse({{"code", ResultCode::BadParameter}, {"message", "the part's length does not match"}}, 200);

    // Taken only after the checks above, so a request refused by them does not use up one of the
    // fault's times.
    const auto fault = takeFault(*instance);
    const std::string faultText = fault ? nlohmann::json(*fault).dump() : std::string();
    // "fail" is kept out of the loop because it acts after the whole body has arrived.
    bool faultPending = fault && fault->action != "fail";
    // Without O_CREAT a session whose file has been removed is refused instead of getting a new,
    // empty file.
    const int out = ::open(uploads_.assemblyPath(key).c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0)
        return refuse({{"code", ResultCode::BadParameter}, {"message", "the upload file is gone"}}, 200);
    std::int64_t received = 0;
    bool complete = true;
    for (;;) {
        // Tested before the end of the part, so afterBytes 0 acts before any body byte is read and
        // afterBytes equal to the part's size still acts. A larger value never does.
        if (faultPending && received >= fault->afterBytes) {
            faultPending = false;
            // Status 0 records that no answer was sent. If the part goes on and finishes, the
            // entry is set again below.
            context_.state.setAnswer(seq, fault->action == "early" ? fault->status : 0, faultText);
            if (fault->action == "early") {
                connection.answer(fault->status, fault->contentType, fault->body, fault->thenClose);
                if (!fault->thenClose)
                    continue;
                connection.linger();
            } else if (fault->action == "stall") {
                context_.state.sleepFor(std::chrono::milliseconds(fault->stallMs));
                if (!fault->thenClose)
                    continue;
            }
            // "close" has no branch of its own: it falls through to here, like "early" and "stall"
            // with thenClose.
            complete = false;
            break;
        }
        if (received >= part->size)
            break;
        // Reads stop exactly at the fault's offset. With a part of 150000 bytes and afterBytes
        // 100000, full reads take 65536 and then 34464 bytes, the fault acts, and the last 50000
        // follow if it lets the part go on.
        std::int64_t want = std::min<std::int64_t>(part->size - received, sizeof buffer);
        if (faultPending)
            want = std::min(want, fault->afterBytes - received);
        const std::size_t count = connection.read(buffer, static_cast<std::size_t>(want));
        if (count == 0) {
            complete = false;
            break;
        }
        // pwrite takes its own offset, so parts arriving on several connections can fill the same
        // file at once. A short write counts as a failure.
        if (::pwrite(out, buffer, count, static_cast<off_t>(part->startOffset + received)) !=
            static_cast<ssize_t>(count)) {
            ::close(out);
            return refuse({{"code", ResultCode::BadParameter}, {"message", "the part cannot be written"}}, 500);
        }
        received += static_cast<std::int64_t>(count);
    }
    ::close(out);
    // The part is not marked as received, so the session stays incomplete; bytes already written
    // are overwritten if the part is sent again.
    if (!complete)
        return false;
    // The bytes are in the file, but partReceived is skipped, so the session still waits for this
    // part.
    if (fault && fault->action == "fail") {
        context_.state.setAnswer(seq, 200, faultText);
        connection.answerJson({{"code", fault->code}, {"message", "part upload failed"}}, false);
        return true;
    }
    // Called after the descriptor is closed, since the last part moves the finished file into the
    // drive.
    const auto outcome = uploads_.partReceived(key, *instance);
    context_.state.setAnswer(seq, 200, faultText);
    connection.answerJson(outcome.answer, false);
    return !equalsIgnoringCase(headerOf(logged.headers, "Connection").value_or(""), "close");
}

// The oldest fault that fits the part wins, and one part gets at most one.
std::optional<PartFault> PartUploadListener::takeFault(std::int64_t instanceId)
{
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->instance != -1 && it->instance != instanceId)
            continue;
        // Copied before the count changes, because erase destroys the entry. With times 2, the
        // second matching part brings it to 0 and removes it, and the third no longer finds it; -1
        // is never counted down.
        PartFault fault = *it;
        if (it->times > 0 && --it->times == 0)
            faults_.erase(it);
        return fault;
    }
    return std::nullopt;
}

// Any id in the argument is replaced. Numbers start at 1 and are not reused, even after
// clearFaults.
std::int64_t PartUploadListener::addFault(PartFault fault)
{
    std::lock_guard lock(mutex_);
    fault.id = nextFault_++;
    faults_.push_back(fault);
    return fault.id;
}

// A part already being served keeps the copy it took, so its fault still acts.
void PartUploadListener::clearFaults()
{
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::vector<PartFault> PartUploadListener::faults() const
{
    std::lock_guard lock(mutex_);
    return faults_;
}

} // namespace drivesvc
