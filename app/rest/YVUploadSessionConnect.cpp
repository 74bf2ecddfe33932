/*
 * Carries one upload connection to the server over a non-blocking socket, with TLS when the port
 * is among the configured TLS ports. open() has to succeed first: it looks up the host, connects
 * and does the handshake. After that the owner's thread can send and receive in blocking style
 * with sendBytes() and receiveResponse(), or loop over waitForEvents(),
 * sendUploadContentsWithBytes() and handleBytesAvailable(), which hands complete answers to the
 * delegate. Both styles share mPendingData, the bytes read but not yet consumed. close() sets
 * closed_ and signals wake_, which ends a wait in progress.
 */
#include "app/rest/YVUploadSessionConnect.h"

#include "app/logging/YVLog.h"
#include "app/rest/YVNetworkError.h"
#include "app/rest/YVRequest.h"
#include "app/rest/YVResponse.h"
#include "app/rest/YVUploadSessionResponseDelegate.h"
#include "platform/http/NetworkError.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace {

using namespace std::chrono;
namespace Code = platform::NetworkErrorCode;

// A TLS record carries at most 16384 bytes of plaintext, so one read of this size can empty a full
// record.
constexpr std::size_t kReadSize = 16 * 1024;

YVError networkError(std::int64_t code, std::string description)
{
    return YVError::errorWithDomain(YVURLErrorDomain, code, description);
}

// Uses the app's own error domain instead of YVURLErrorDomain, so a caller can tell an ended
// connection from a failed network operation.
YVError peerEndedError()
{
    return YVError::errorWithDomain(YVUploadSessionConnect::kAppErrorDomain, YVUploadSessionConnect::kPeerEndedCode,
                                    "the upload server ended the connection");
}

YVError cancelledError()
{
    return networkError(Code::Cancelled, "the part upload was stopped");
}

YVError timedOutError()
{
    return networkError(Code::TimedOut, "the upload server did not answer in time");
}

std::string errnoText(int error)
{
    return std::strerror(error);
}

// The last OpenSSL error as text (never holds data that was sent).
std::string sslErrorText()
{
    const unsigned long code = ERR_get_error();
    // Drops whatever else is queued for this thread, so that it cannot be taken for the cause of a
    // later failure.
    ERR_clear_error();
    if (code == 0)
        return "TLS failure";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

std::int64_t codeOfVerifyResult(long result)
{
    switch (result) {
    // The certificate passed, so the handshake failed for some other reason and gets the general
    // code.
    case X509_V_OK:
        return Code::SecureConnectionFailed;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return Code::ServerCertificateHasBadDate;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return Code::ServerCertificateNotYetValid;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        return Code::ServerCertificateHasUnknownRoot;
    default:
        return Code::ServerCertificateUntrusted;
    }
}

bool isAddressLiteral(const std::string& host)
{
    in6_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 || inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

struct ConnectTarget
{
    std::string host;
    std::int64_t port = 0;
};

// Where the host map sends a connection to host:port (first matching entry wins).
ConnectTarget targetOf(const std::string& host, std::int64_t port, const std::vector<platform::HttpConnectTo>& map)
{
    for (const auto& entry : map) {
        if ((!entry.host.empty() && entry.host != host) || (entry.port != 0 && entry.port != port))
            continue;
        return {entry.toHost.empty() ? host : entry.toHost, entry.toPort != 0 ? entry.toPort : port};
    }
    return {host, port};
}

// Gives the time left in the form poll() takes. A passed deadline yields 0, because poll() would
// wait without limit on a negative value, and the cap of 2^30 ms keeps the result within an int.
int remainingMs(steady_clock::time_point deadline)
{
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

} // namespace

// Members are destroyed in reverse order, so the SSL object goes before its context. Neither
// closes the socket: SSL_set_fd() leaves the descriptor with its owner, fd_.
struct YVUploadSessionConnect::Tls
{
    struct ContextFree
    {
        void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    };
    struct SslFree
    {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };
    std::unique_ptr<SSL_CTX, ContextFree> context;
    std::unique_ptr<SSL, SslFree> ssl;
};

// Nothing is connected here, and a failure to make the wake-up descriptor is only reported by
// connectSocket(). The delegate comes as a plain pointer, so it must stay valid as long as input
// is being handled.
YVUploadSessionConnect::YVUploadSessionConnect(std::string host, std::int64_t port,
                                               YVUploadSessionResponseDelegate* delegate,
                                               YVUploadConnectSettings settings)
    : uploadDelegate(delegate), host_(std::move(host)), port_(port), settings_(std::move(settings)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    YVLogDebug(YVLogCategoryFileUpload, "part upload connection to {}:{}", host_, port_);
}

YVUploadSessionConnect::~YVUploadSessionConnect() = default;

bool YVUploadSessionConnect::usesTLS() const
{
    return settings_.tlsPorts.count(port_) != 0;
}

bool YVUploadSessionConnect::open(YVError* error)
{
    // connectSocket() fills in its error before the first attempt, even if a later one succeeds.
    // The local copy keeps the caller's error untouched unless opening fails.
    YVError failure;
    const bool opened = connectSocket(&failure) && (!usesTLS() || startTls(&failure));
    if (!opened && error)
        *error = failure;
    // The speed floor starts to count only now, so the time spent on lookup, connect and
    // handshake, which have their own deadlines, is not taken for a slow transfer.
    floorActive_ = opened;
    sampleStart_ = steady_clock::now();
    return opened;
}

// Tells whether the transfer has stayed under lowSpeedFloor bytes per second for at least
// ioTimeout. pollSocket() asks before each poll, so the speed is judged only when a transfer has
// to wait. A floor of zero or less turns the check off.
bool YVUploadSessionConnect::belowSpeedFloor()
{
    if (!floorActive_ || settings_.lowSpeedFloor <= 0)
        return false;
    const auto now = steady_clock::now();
    const auto span = duration_cast<milliseconds>(now - sampleStart_);
    if (span >= seconds(1)) {
        // Compares bytes per second without dividing. With a floor of 1000, 1200 bytes in 1500 ms
        // give 1200000 < 1500000, which is slow; 1500 bytes in the same time are not.
        const bool slow = sampleBytes_ * 1000 < settings_.lowSpeedFloor * span.count();
        // One sample at or above the floor ends the slow stretch. A new stretch counts from the
        // start of its first slow sample, not from the moment it is noticed.
        if (!slow)
            slowSince_.reset();
        else if (!slowSince_)
            slowSince_ = sampleStart_;
        sampleStart_ = now;
        sampleBytes_ = 0;
    }
    return slowSince_ && now - *slowSince_ >= settings_.ioTimeout;
}

// Tries the looked-up addresses in order until one connects. The lookup and all attempts share one
// deadline, so a refused address moves on to the next while a timeout ends the whole call. If
// every address fails, the error of the last recorded failure remains.
bool YVUploadSessionConnect::connectSocket(YVError* error)
{
    if (!wake_) {
        *error = networkError(Code::Unknown, "cannot make the wake-up descriptor: " + errnoText(errno));
        return false;
    }
    if (port_ <= 0 || port_ > 65535) {
        *error = networkError(Code::BadURL, "invalid upload server port");
        return false;
    }
    const auto target = targetOf(host_, port_, settings_.connectTo);
    const auto deadline = steady_clock::now() + settings_.connectTimeout;
    const auto addresses = lookUp(target.host, std::to_string(target.port), deadline, error);
    if (!addresses)
        return false;
    *error = networkError(Code::CannotConnectToHost, "cannot connect to the upload server");
    for (const addrinfo* address = addresses.get(); address; address = address->ai_next) {
        platform::UniqueFd socket(
            ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol));
        if (!socket)
            continue;
        {
            // close() shuts down fd_ under the same mutex. Either it has run already and is seen
            // here, or it runs later and finds the new socket; without the lock a socket stored
            // just after close() would miss its shutdown.
            std::lock_guard lock(closeMutex_);
            if (closed_) {
                *error = cancelledError();
                return false;
            }
            fd_ = std::move(socket);
        }
        if (::connect(fd_.get(), address->ai_addr, address->ai_addrlen) == 0)
            return true;
        // On a non-blocking socket EINPROGRESS means that the attempt goes on in the background;
        // any other error is final for this address.
        if (errno != EINPROGRESS) {
            *error =
                networkError(Code::CannotConnectToHost, "cannot connect to the upload server: " + errnoText(errno));
            continue;
        }
        short revents = 0;
        const auto waited = pollSocket(POLLOUT, milliseconds(remainingMs(deadline)), &revents);
        if (waited == WaitResult::Closed) {
            *error = cancelledError();
            return false;
        }
        if (waited == WaitResult::TimedOut) {
            *error = networkError(Code::TimedOut, "connecting to the upload server timed out");
            return false;
        }
        // Writability only shows that the attempt is over, not that it worked. SO_ERROR holds the
        // outcome, with 0 for a connection that is up.
        int socketError = 0;
        socklen_t length = sizeof socketError;
        if (::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &socketError, &length) == 0 && socketError == 0)
            return true;
        *error =
            networkError(Code::CannotConnectToHost, "cannot connect to the upload server: " + errnoText(socketError));
    }
    return false;
}

// Runs the resolver on a detached thread, because getaddrinfo() has no timeout and cannot be
// interrupted, and waits for its result, for close() or for the deadline. A lookup that is given
// up runs on by itself, and its late result goes away with the shared state.
std::shared_ptr<addrinfo> YVUploadSessionConnect::lookUp(const std::string& host, const std::string& service,
                                                         steady_clock::time_point deadline, YVError* error)
{
    // Shared with the lookup's thread, which may outlive this connection when the wait ends first.
    struct Lookup
    {
        platform::UniqueFd done{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
        std::mutex mutex;
        int status = EAI_FAIL;
        std::shared_ptr<addrinfo> found;
    };
    auto lookup = std::make_shared<Lookup>();
    if (!lookup->done) {
        *error = networkError(Code::Unknown, "cannot make the wake-up descriptor: " + errnoText(errno));
        return nullptr;
    }
    YVHostLookup resolve = settings_.lookup ? settings_.lookup : YVHostLookup(::getaddrinfo);
    // The thread captures copies and the shared state but not this object, which may be gone
    // before the resolver returns.
    std::thread([lookup, resolve = std::move(resolve), host, service] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Without a socket type getaddrinfo() may list each address once per type, and
        // connectSocket() would try the same address repeatedly.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int status = resolve(host.c_str(), service.c_str(), &hints, &found);
        // The result is stored before the descriptor is signalled, and the waiting side reads it
        // under this mutex, so a wake-up through the descriptor means that status and found are
        // set.
        std::lock_guard lock(lookup->mutex);
        lookup->status = status;
        if (status == 0)
            lookup->found.reset(found, ::freeaddrinfo);
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(lookup->done.get(), &one, sizeof one);
    }).detach();

    pollfd fds[2] = {{lookup->done.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    for (;;) {
        if (closed_) {
            *error = cancelledError();
            return nullptr;
        }
        const int ready = ::poll(fds, 2, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            *error = networkError(Code::Unknown, "waiting for the name lookup failed: " + errnoText(errno));
            return nullptr;
        }
        // Cancellation is tested first, so a lookup that finishes while the connection is being
        // closed is still dropped. A finished lookup in turn goes before the timeout, because
        // poll() with 0 ms left still reports a ready descriptor.
        if (closed_ || fds[1].revents != 0) {
            *error = cancelledError();
            return nullptr;
        }
        if (fds[0].revents != 0)
            break;
        if (ready == 0) {
            *error = networkError(Code::TimedOut, "looking up the upload server timed out");
            return nullptr;
        }
    }
    std::lock_guard lock(lookup->mutex);
    if (lookup->status != 0 || !lookup->found) {
        *error = networkError(Code::CannotFindHost,
                              std::string("cannot find the upload server: ") + gai_strerror(lookup->status));
        return nullptr;
    }
    return lookup->found;
}

// Sets up a TLS client on the connected socket and drives the handshake without blocking. The
// trusted CAs and the expected name must be in place before SSL_connect(), since the certificate
// is checked against them during the handshake.
bool YVUploadSessionConnect::startTls(YVError* error)
{
    tls_ = std::make_unique<Tls>();
    tls_->context.reset(SSL_CTX_new(TLS_client_method()));
    if (!tls_->context) {
        *error = networkError(Code::SecureConnectionFailed, sslErrorText());
        return false;
    }
    SSL_CTX* context = tls_->context.get();
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // With this mode on a client, a certificate chain that cannot be verified fails the handshake
    // itself, so no request bytes are sent to such a peer.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    const bool loaded = settings_.caBundle.empty()
                            ? SSL_CTX_set_default_verify_paths(context) == 1
                            : SSL_CTX_load_verify_locations(context, settings_.caBundle.c_str(), nullptr) == 1;
    if (!loaded) {
        *error = networkError(Code::SecureConnectionFailed, "cannot read the trusted CAs: " + sslErrorText());
        return false;
    }
    tls_->ssl.reset(SSL_new(context));
    SSL* ssl = tls_->ssl.get();
    if (!ssl || SSL_set_fd(ssl, fd_.get()) != 1) {
        *error = networkError(Code::SecureConnectionFailed, sslErrorText());
        return false;
    }
    // Partial writes let SSL_write() return once some of the data is out, so progress shows record
    // by record. The other mode allows a retry from a different buffer address, but the retry must
    // still offer the same bytes.
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // The name the caller asked for is checked, also when the host map connects elsewhere.
    bool named = false;
    if (isAddressLiteral(host_)) {
        // An address is matched against the address entries of the certificate. No server name is
        // sent for it, since that TLS extension is defined for host names only.
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host_.c_str()) == 1;
    } else {
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = SSL_set1_host(ssl, host_.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, host_.c_str()) == 1;
    }
    if (!named) {
        *error = networkError(Code::SecureConnectionFailed, "cannot set the expected host name");
        return false;
    }
    // The handshake gets a fresh deadline. With a connectTimeout of 10 s, open() can therefore
    // take about 20 s: 10 for lookup and connect, 10 for TLS.
    const auto deadline = steady_clock::now() + settings_.connectTimeout;
    for (;;) {
        ERR_clear_error();
        const int result = SSL_connect(ssl);
        if (result == 1)
            return true;
        const int reason = SSL_get_error(ssl, result);
        if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) {
            const long verified = SSL_get_verify_result(ssl);
            const std::string detail = verified != X509_V_OK ? X509_verify_cert_error_string(verified) : sslErrorText();
            *error =
                networkError(codeOfVerifyResult(verified), "TLS handshake with the upload server failed: " + detail);
            return false;
        }
        short revents = 0;
        const auto waited =
            pollSocket(reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, milliseconds(remainingMs(deadline)), &revents);
        if (waited == WaitResult::Closed) {
            *error = cancelledError();
            return false;
        }
        if (waited == WaitResult::TimedOut) {
            *error = networkError(Code::TimedOut, "TLS handshake with the upload server timed out");
            return false;
        }
    }
}

// Only the first call acts. closed_ is set before the shutdown and the wake-up, so a thread that
// they wake in pollSocket() finds it set and reports a cancellation instead of a lost connection.
void YVUploadSessionConnect::close()
{
    std::lock_guard lock(closeMutex_);
    if (closed_.exchange(true))
        return;
    // The descriptor stays open until the owner lets go of the connection, so a transfer on the owner's
    // thread never touches a reused descriptor; shutting it down ends that transfer at once.
    if (fd_)
        ::shutdown(fd_.get(), SHUT_RDWR);
    if (wake_) {
        // Nothing reads this counter back, so the descriptor stays readable and later polls return
        // at once too.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
    }
}

// Waits for the socket, for close() or for the timeout; TimedOut also stands for a transfer that
// stayed below the speed floor. The deadline is fixed before the loop, so signals that interrupt
// poll() do not lengthen the wait.
YVUploadSessionConnect::WaitResult YVUploadSessionConnect::pollSocket(short events, std::chrono::milliseconds timeout,
                                                                      short* revents)
{
    const auto deadline = steady_clock::now() + timeout;
    for (;;) {
        if (closed_)
            return WaitResult::Closed;
        if (belowSpeedFloor())
            return WaitResult::TimedOut;
        pollfd fds[2] = {{fd_.get(), events, 0}, {wake_.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (closed_ || (ready > 0 && fds[1].revents != 0))
            return WaitResult::Closed;
        if (ready <= 0)
            return ready == 0 ? WaitResult::TimedOut : WaitResult::Closed;
        *revents = fds[0].revents;
        return WaitResult::Ready;
    }
}

// Makes one read attempt and never waits. Ended means that the peer finished or reset the
// connection, Failed covers close() and other errors, and WouldBlock asks the caller to poll. An
// interrupted call counts as WouldBlock as well, since the poll returns at once if data is there.
YVUploadSessionConnect::IoResult YVUploadSessionConnect::readSome(char* buffer, std::size_t size)
{
    if (closed_)
        return {IoStatus::Failed, 0, cancelledError()};
    if (tls_) {
        // SSL_get_error() also looks at this thread's error queue, so an entry left by an earlier
        // call could make a plain retry look like a failure.
        ERR_clear_error();
        const int result = SSL_read(tls_->ssl.get(), buffer, static_cast<int>(size));
        if (result > 0) {
            noteMoved(static_cast<std::size_t>(result));
            return {IoStatus::Done, static_cast<std::size_t>(result), {}};
        }
        const int reason = SSL_get_error(tls_->ssl.get(), result);
        if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE)
            return {IoStatus::WouldBlock, 0, {}};
        if (reason == SSL_ERROR_ZERO_RETURN)
            return {IoStatus::Ended, 0, peerEndedError()};
        // An end without TLS close: the peer dropped the connection.
        if (reason == SSL_ERROR_SYSCALL || reason == SSL_ERROR_SSL)
            ERR_clear_error();
        return {IoStatus::Ended, 0, peerEndedError()};
    }
    const ssize_t result = ::recv(fd_.get(), buffer, size, 0);
    if (result > 0) {
        noteMoved(static_cast<std::size_t>(result));
        return {IoStatus::Done, static_cast<std::size_t>(result), {}};
    }
    if (result == 0)
        return {IoStatus::Ended, 0, peerEndedError()};
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return {IoStatus::WouldBlock, 0, {}};
    if (errno == ECONNRESET)
        return {IoStatus::Ended, 0, peerEndedError()};
    return {IoStatus::Failed, 0,
            networkError(Code::NetworkConnectionLost, "reading from the upload server failed: " + errnoText(errno))};
}

YVUploadSessionConnect::IoResult YVUploadSessionConnect::writeSome(const char* bytes, std::size_t size)
{
    // The flag describes the latest write only. If it stayed set, later waits would watch for
    // input while the write needs space.
    writeWantsRead_ = false;
    if (closed_)
        return {IoStatus::Failed, 0, cancelledError()};
    // OpenSSL leaves an SSL_write() of zero bytes undefined, so an empty write succeeds before
    // reaching it.
    if (size == 0)
        return {IoStatus::Done, 0, {}};
    if (tls_) {
        ERR_clear_error();
        const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
        const int result = SSL_write(tls_->ssl.get(), bytes, chunk);
        if (result > 0) {
            noteMoved(static_cast<std::size_t>(result));
            return {IoStatus::Done, static_cast<std::size_t>(result), {}};
        }
        const int reason = SSL_get_error(tls_->ssl.get(), result);
        if (reason == SSL_ERROR_WANT_WRITE)
            return {IoStatus::WouldBlock, 0, {}};
        if (reason == SSL_ERROR_WANT_READ) {
            // TLS has to read from the peer before this write can go on. Callers then poll for
            // POLLIN; waiting for POLLOUT on a writable socket would return at once and spin.
            writeWantsRead_ = true;
            return {IoStatus::WouldBlock, 0, {}};
        }
        return {IoStatus::Failed, 0,
                networkError(Code::NetworkConnectionLost, "writing to the upload server failed: " + sslErrorText())};
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could end
    // the process.
    const ssize_t result = ::send(fd_.get(), bytes, size, MSG_NOSIGNAL);
    if (result >= 0) {
        noteMoved(static_cast<std::size_t>(result));
        return {IoStatus::Done, static_cast<std::size_t>(result), {}};
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return {IoStatus::WouldBlock, 0, {}};
    return {IoStatus::Failed, 0,
            networkError(Code::NetworkConnectionLost, "writing to the upload server failed: " + errnoText(errno))};
}

bool YVUploadSessionConnect::sendRequest(const YVRequest& request, YVError* error)
{
    const std::string data = request.serializedData(0);
    return sendBytes(data.data(), data.size(), error);
}

// Blocks until all bytes are written or an error ends it. ioTimeout limits each single wait, not
// the whole transfer, so a large buffer may take much longer as long as it keeps moving.
bool YVUploadSessionConnect::sendBytes(const char* bytes, std::size_t size, YVError* error)
{
    std::size_t sent = 0;
    while (sent < size) {
        const auto written = writeSome(bytes + sent, size - sent);
        if (written.status == IoStatus::Done) {
            sent += written.count;
            continue;
        }
        if (written.status != IoStatus::WouldBlock) {
            if (error)
                *error = written.error;
            return false;
        }
        short revents = 0;
        const auto waited = pollSocket(writeWantsRead_ ? POLLIN : POLLOUT, settings_.ioTimeout, &revents);
        if (waited != WaitResult::Ready) {
            if (error)
                *error = waited == WaitResult::Closed ? cancelledError() : timedOutError();
            return false;
        }
    }
    return true;
}

// Makes one attempt without waiting and returns the bytes taken, which may be fewer than offered.
// 0 means try again when waitForEvents() reports space, and -1 means failure with the error set.
// The caller advances by the returned count only.
std::int64_t YVUploadSessionConnect::sendUploadContentsWithBytes(const char* bytes, std::size_t length, YVError* error)
{
    const auto written = writeSome(bytes, length);
    if (written.status == IoStatus::Done)
        return static_cast<std::int64_t>(written.count);
    if (written.status == IoStatus::WouldBlock)
        return 0;
    if (error)
        *error = written.error;
    return -1;
}

std::unique_ptr<YVMessage> YVUploadSessionConnect::receiveResponse(YVError* error)
{
    return receiveMessageWithType(YVMessageTypeResponse, error);
}

// Blocks until one whole message is there, using kept bytes before reading the socket. Bytes past
// its end go back to mPendingData: if a read brings 300 bytes and the message ends at 200, 100
// stay for the next call. After a failure or timeout the partial message is dropped, so a later
// call cannot resume it.
std::unique_ptr<YVMessage> YVUploadSessionConnect::receiveMessageWithType(YVMessageType type, YVError* error)
{
    std::unique_ptr<YVMessage> message;
    if (type == YVMessageTypeResponse || type == YVMessageTypeHeaderOnly)
        message = std::make_unique<YVResponse>(type, settings_.maxResponseBodySize);
    else
        message = std::make_unique<YVMessage>(type, settings_.maxResponseBodySize);
    auto failed = [&](const YVError& failure) -> std::unique_ptr<YVMessage> {
        if (error)
            *error = failure;
        return nullptr;
    };
    std::string rest;
    if (!mPendingData.empty()) {
        const std::string kept = std::move(mPendingData);
        mPendingData.clear();
        if (message->appendBytes(kept, &rest)) {
            mPendingData = std::move(rest);
            return message;
        }
        if (message->hasFailed())
            return failed(*message->error());
    }
    // Tested only after the kept bytes, so a message that had already arrived in full is still
    // returned after close().
    if (closed_)
        return failed(cancelledError());
    char buffer[kReadSize];
    for (;;) {
        const auto read = readSome(buffer, sizeof buffer);
        if (read.status == IoStatus::Ended || read.status == IoStatus::Failed)
            return failed(read.error);
        if (read.status == IoStatus::WouldBlock) {
            short revents = 0;
            const auto waited = pollSocket(POLLIN, settings_.ioTimeout, &revents);
            if (waited != WaitResult::Ready)
                return failed(waited == WaitResult::Closed ? cancelledError() : timedOutError());
            continue;
        }
        if (message->appendBytes(buffer, read.count, &rest)) {
            mPendingData = std::move(rest);
            return message;
        }
        if (message->hasFailed())
            return failed(*message->error());
    }
}

YVUploadSessionConnect::WaitResult YVUploadSessionConnect::waitForEvents(bool wantSpace, Events* events)
{
    *events = {};
    if (closed_)
        return WaitResult::Closed;
    // Bytes that OpenSSL has already decrypted are invisible to poll(), so without this test the
    // wait could run into its timeout with an answer at hand. Space is not reported in this round.
    if (tls_ && !inputEnded_ && SSL_pending(tls_->ssl.get()) > 0) {
        events->bytesAvailable = true;
        return WaitResult::Ready;
    }
    short interest = 0;
    // Once input has ended the socket stays readable, and asking for POLLIN would make each wait
    // return at once.
    if (!inputEnded_)
        interest |= POLLIN;
    if (wantSpace)
        interest |= writeWantsRead_ ? POLLIN : POLLOUT;
    short revents = 0;
    const auto waited = pollSocket(interest, settings_.ioTimeout, &revents);
    if (waited != WaitResult::Ready)
        return waited;
    // Errors and hang-ups surface through the next read or write.
    const bool failing = (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    events->bytesAvailable = !inputEnded_ && ((revents & POLLIN) != 0 || failing);
    events->spaceAvailable = wantSpace && ((revents & (writeWantsRead_ ? POLLIN : POLLOUT)) != 0 || failing);
    return WaitResult::Ready;
}

// Reads until the socket has no more to give and delivers after each block, so complete answers
// reach the delegate before a following end of the connection is reported.
void YVUploadSessionConnect::handleBytesAvailable()
{
    if (inputEnded_ || closed_)
        return;
    char buffer[kReadSize];
    for (;;) {
        const auto read = readSome(buffer, sizeof buffer);
        if (read.status == IoStatus::WouldBlock)
            return;
        if (read.status != IoStatus::Done) {
            // What arrived before the end still counts; an unfinished message then cannot end.
            failInput(read.error);
            return;
        }
        mPendingData.append(buffer, read.count);
        if (!deliverPendingMessages())
            return;
    }
}

// Hands over each complete message in mPendingData. If 500 bytes hold two answers of 200, both are
// delivered and 100 stay; the unfinished rest is parsed again from its start when more arrives.
// False tells the caller to stop reading.
bool YVUploadSessionConnect::deliverPendingMessages()
{
    while (!mPendingData.empty()) {
        if (closed_)
            return false;
        YVMessage message(YVMessageTypeDetect, settings_.maxResponseBodySize);
        std::string rest;
        if (!message.appendBytes(mPendingData, &rest)) {
            if (message.hasFailed())
                return failInput(*message.error());
            return true; // incomplete: keep the bytes for the next read
        }
        // The remainder is stored before the delegate runs, and closed_ is tested again on the
        // next round, so a delegate that closes the connection gets no further messages.
        mPendingData = std::move(rest);
        // The receiver logs the answer's text; here only its size, before anything reads its body.
        YVLogDebug(YVLogCategoryFileUpload, "part upload answer: status {}, {} bytes", message.statusCode(),
                   message.body().size());
        if (uploadDelegate)
            uploadDelegate->parallelUploadResponse(message);
    }
    return !closed_;
}

// Ends the input side for good but leaves writing alone. The flag is set before the delegate is
// told, which keeps handleBytesAvailable() from reading on and reporting again, and nothing is
// reported after close(). It returns false so that callers can pass the result straight on.
bool YVUploadSessionConnect::failInput(const YVError& error)
{
    inputEnded_ = true;
    mPendingData.clear();
    if (!closed_ && uploadDelegate)
        uploadDelegate->parallelUploadConnectionFailed(error);
    return false;
}
