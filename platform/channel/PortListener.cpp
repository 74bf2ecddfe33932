/*
 * Serves a named local socket from one thread: it binds the name, accepts peers that pass the
 * check, runs the handler on their messages and writes the replies. The owner and the thread share
 * a State; post() queues a message under postMutex and wakes the poll loop through an eventfd, so
 * socket writes stay on the listener's thread. A connection is closed by emptying its fd, and the
 * loop later removes the entry and reports it. An exclusive listener tests and takes its name
 * under a file lock, and on shutdown removes the socket file only if the inode is still its own.
 */
#include "platform/channel/PortListener.h"

#include "platform/channel/ChannelFolder.h"
#include "platform/channel/ChannelFrame.h"
#include "platform/channel/ChannelLog.h"
#include "platform/channel/ChannelSocket.h"
#include "platform/files/UniqueFd.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

using channel_frame::Assembler;
using LogLevel = ChannelLog::Level;

constexpr int kListenBacklog = 64;
// Bounds the write of one message. One thread serves all connections, so a peer that stops reading
// can hold up the others for this long.
constexpr auto kReplyWriteBound = std::chrono::seconds(5);
constexpr auto kNameLockBound = std::chrono::seconds(5);

// Reads errno, so it must run before another call can change it.
std::string systemMessage(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Holds flock on "<socket>.lock" while a name is tested and bound, so two processes never both take it.
class NameLock
{
public:
    // Tries the lock without blocking and sleeps 2 ms between tries, because a blocking flock
    // would have no deadline. A lock still taken after kNameLockBound is reported as Held.
    static ChannelResult<std::shared_ptr<NameLock>> acquire(const std::string& socketPath)
    {
        const std::string path = socketPath + ".lock";
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd)
            return ChannelError{ChannelStatus::SystemError, systemMessage("cannot open " + path)};
        const auto deadline = std::chrono::steady_clock::now() + kNameLockBound;
        while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                return ChannelError{ChannelStatus::SystemError, systemMessage("cannot lock " + path)};
            if (std::chrono::steady_clock::now() >= deadline)
                return ChannelError{ChannelStatus::Held, "name is being taken by another process: " + path};
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::make_shared<NameLock>(std::move(fd));
    }
    // Expects a descriptor that already holds the lock; acquire() is what takes it.
    explicit NameLock(UniqueFd fd) : fd_(std::move(fd)) {}
    // The lock file stays on disk. Were it removed, one process could hold a lock on the old inode
    // while another locks a new file of the same name.
    ~NameLock() { ::flock(fd_.get(), LOCK_UN); }

private:
    UniqueFd fd_;
};

// The connecting process as a pidfd, where the kernel tells it.
UniqueFd peerPidfd(int fd)
{
#ifndef SO_PEERPIDFD
    constexpr int SO_PEERPIDFD = 77;
#endif
    int pidfd = -1;
    socklen_t length = sizeof pidfd;
    // A kernel without this option fails the call; the empty result then reaches the peer check as
    // pidfd -1.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) != 0)
        return UniqueFd();
    return UniqueFd(pidfd);
}

// Stays in the final path's folder, so the later rename remains within one directory. For
// "/run/x/port" and pid 4660 (0x1234) the first call gives "/run/x/.t000012340000"; the counter
// keeps listeners of one process apart and repeats after 65536 calls.
std::string temporarySocketPath(const std::string& finalPath)
{
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = finalPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : finalPath.substr(0, slash);
    char name[32];
    std::snprintf(name, sizeof name, ".t%08x%04x", static_cast<unsigned>(::getpid()), counter++ & 0xffffu);
    return folder + "/" + name;
}

// Tests an existing socket file: a live listener holds the name, a file nobody answers on is stale.
ChannelResult<bool> existingIsStale(const std::string& path)
{
    struct stat info {};
    // With no file to examine there is no listener to respect; a real problem with the folder
    // shows up in the bind that follows.
    if (::lstat(path.c_str(), &info) != 0)
        return true;
    if (!S_ISSOCK(info.st_mode))
        return ChannelError{ChannelStatus::SystemError, "not a socket, left alone: " + path};
    int error = 0;
    UniqueFd probe = channel_socket::connectTo(path, false, error);
    // EAGAIN means the backlog is full, which takes a live listener just as a successful connect
    // does. Other errors, such as ECONNREFUSED from a socket file nobody listens on, count as
    // stale.
    if (probe || error == EAGAIN)
        return ChannelError{ChannelStatus::Held, "port is held by a live listener: " + path};
    return true;
}

// Answers 0 when there is no file, so callers can compare without a separate error path. A
// symbolic link is not followed: its own inode is returned.
ino_t inodeOf(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Binds under a temporary name, then renames into place once listening: a poster or a port test
// never sees the final name before it answers.
ChannelResult<UniqueFd> bindListening(const std::string& path, mode_t mode)
{
    // Checked separately from the final path, since the temporary name can be the longer of the
    // two.
    const std::string temporary = temporarySocketPath(path);
    if (!ChannelFolder::fitsSocketAddress(temporary))
        return ChannelError{ChannelStatus::SystemError, "socket path too long: " + temporary};
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return ChannelError{ChannelStatus::SystemError, systemMessage("socket")};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, temporary.c_str(), temporary.size() + 1);
    ::unlink(temporary.c_str());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return ChannelError{ChannelStatus::SystemError, systemMessage("cannot bind " + temporary)};
    // The mode is set and the socket listens before the rename makes the name visible. The rename
    // also replaces a stale file in one step, so there is no moment without the name.
    if (::chmod(temporary.c_str(), mode) != 0 || ::listen(fd.get(), kListenBacklog) != 0 ||
        ::rename(temporary.c_str(), path.c_str()) != 0) {
        // The message is built before unlink, which could overwrite errno.
        ChannelError error{ChannelStatus::SystemError, systemMessage("cannot listen on " + path)};
        ::unlink(temporary.c_str());
        return error;
    }
    return fd;
}

// An empty fd marks the connection as closed; the entry stays in the list until run() removes it,
// so pointers to it hold until then.
struct Connection
{
    UniqueFd fd;
    Assembler assembler;
    PeerMessageSource source;
};

// A message for one connection, waiting for the listener's thread to write it.
struct PostedMessage
{
    std::uint64_t connection = 0;
    ChannelMessage message;
};

// Nonzero only while the handler runs on this thread. Connection ids start at 1, which leaves 0 to
// mean none.
thread_local std::uint64_t tlsHandlingConnection = 0;

} // namespace

// The listener's thread and what it shares with the owner. The thread holds it too, so a listener
// destroyed from inside its own handler leaves the thread a valid state to finish with.
struct PortListener::State
{
    std::string name;
    std::string path;
    SourceHandler handler;
    PeerCheck peerCheck;
    std::uint64_t lastConnection = 0;
    // Guards what post() shares with the thread: the open connections and the messages to write.
    std::mutex postMutex;
    std::set<std::uint64_t> openConnections;
    // Filled by post() on any thread and emptied as a whole by writePosted().
    std::deque<PostedMessage> posted;
    bool exclusive = true;
    // Identity of the socket file this listener bound, by which isValid() and removeSocketFile()
    // notice that another listener has replaced it.
    ino_t inode = 0;
    UniqueFd listenFd;
    UniqueFd wakeFd;
    std::function<void(std::uint64_t, const PeerCredentials&)> connected;
    std::function<void(std::uint64_t)> disconnected;
    std::atomic<bool> stopping{false};
    // Serialises invalidate() and guards stopped; the thread itself watches the atomic stopping
    // instead.
    std::mutex stopMutex;
    bool stopped = false;
    std::thread thread;

    void run();
    void acceptPeers(std::list<Connection>& connections);
    // False when the connection is to be closed.
    bool readConnection(Connection& connection);
    void handle(Connection& connection, ChannelMessage message);
    void writePosted(std::list<Connection>& connections);
    void closed(const Connection& connection);
    void removeSocketFile();
};

// Each round writes posted messages, reads ready connections, removes closed ones and accepts new
// ones last. Connections still open when the loop ends are closed along with the list, without a
// call to disconnected.
void PortListener::State::run()
{
    std::list<Connection> connections;
    std::vector<pollfd> polled;
    // Maps poll entries back to connections: entries 0 and 1 are the wake and listen sockets, so
    // byIndex[0] belongs to polled[2]. The pointers stay good because list nodes do not move and
    // removal waits until after the read loop.
    std::vector<Connection*> byIndex;
    while (!stopping.load()) {
        polled.clear();
        byIndex.clear();
        polled.push_back({wakeFd.get(), POLLIN, 0});
        polled.push_back({listenFd.get(), POLLIN, 0});
        for (Connection& connection : connections) {
            polled.push_back({connection.fd.get(), POLLIN, 0});
            byIndex.push_back(&connection);
        }
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            ChannelLog::write(LogLevel::Error, "channel " + name + ": " + systemMessage("poll"));
            break;
        }
        if (polled[0].revents != 0) {
            std::uint64_t count = 0;
            // Reading resets the eventfd, so several posts may collapse into one wake-up. It comes
            // before the queue is taken: a post arriving after that swap signals anew and is
            // picked up in the next round.
            [[maybe_unused]] const ssize_t drained = ::read(wakeFd.get(), &count, sizeof count);
            if (stopping.load())
                break;
            writePosted(connections);
        }
        for (std::size_t i = 0; i < byIndex.size() && !stopping.load(); ++i) {
            if (polled[i + 2].revents == 0)
                continue;
            if (!readConnection(*byIndex[i]))
                byIndex[i]->fd.reset();
        }
        // Also collects connections that writePosted() or handle() closed after a failed write, so
        // disconnected is called from one place.
        connections.remove_if([this](const Connection& connection) {
            if (connection.fd)
                return false;
            closed(connection);
            return true;
        });
        // Accepting comes last, after the poll indexes have been used; a new connection is first
        // polled in the next round.
        if (polled[1].revents != 0)
            acceptPeers(connections);
    }
}

void PortListener::State::acceptPeers(std::list<Connection>& connections)
{
    // Takes the whole backlog in one go. An interrupted call or a peer that gave up while queued
    // does not end the loop; EAGAIN, when the backlog is empty, does.
    for (;;) {
        UniqueFd fd(::accept4(listenFd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        auto peer = channel_frame::peerCredentials(fd.get());
        UniqueFd pidfd = peerPidfd(fd.get());
        if (peer)
            peer->pidfd = pidfd.get();
        const bool accepted = peer && peerCheck(*peer);
        pidfd.reset();
        // The descriptor is closed by now, so the number is cleared before the credentials are
        // copied into the connection and passed to connected.
        if (peer)
            peer->pidfd = -1;
        if (!accepted) {
            ChannelLog::write(LogLevel::Warning, "channel " + name + ": refused peer " +
                                                     (peer ? channel_socket::describePeer(*peer) : "of unknown credentials"));
            continue;
        }
        channel_frame::enlargeSendBuffer(fd.get());
        const std::uint64_t id = ++lastConnection;
        // readConnection reads until the socket would block before the next poll: packets may wait in a batch.
        connections.push_back(
            Connection{std::move(fd), Assembler(Assembler::Reads::Batched), PeerMessageSource{id, *peer}});
        {
            std::lock_guard lock(postMutex);
            openConnections.insert(id);
        }
        // Called after the id is in openConnections and with postMutex released, so the callback
        // can already post() to the new connection.
        if (connected)
            connected(id, *peer);
    }
}

// The id is erased before the callback runs, so a post() from inside disconnected answers NoPeer.
// The lock is released first because post() takes the same non-recursive mutex.
void PortListener::State::closed(const Connection& connection)
{
    {
        std::lock_guard lock(postMutex);
        openConnections.erase(connection.source.connection);
    }
    if (disconnected)
        disconnected(connection.source.connection);
}

void PortListener::State::writePosted(std::list<Connection>& connections)
{
    std::deque<PostedMessage> pending;
    {
        std::lock_guard lock(postMutex);
        // Swapping the queue out keeps the lock short: a write may wait up to 5 s, and post() must
        // not wait with it.
        pending.swap(posted);
    }
    for (PostedMessage& item : pending) {
        // A message whose connection has gone matches nothing and is dropped. After a failed write
        // the fd is empty, so later messages for that connection are skipped too.
        for (Connection& connection : connections) {
            if (connection.source.connection != item.connection || !connection.fd)
                continue;
            const auto deadline = std::chrono::steady_clock::now() + kReplyWriteBound;
            if (channel_frame::writeMessage(connection.fd.get(), item.message, deadline) != ChannelStatus::Ok)
                connection.fd.reset();
        }
    }
}

// Returns true only once the socket would block or the listener is stopping. Returning earlier
// could strand packets the assembler has already read in a batch, since poll no longer reports
// them.
bool PortListener::State::readConnection(Connection& connection)
{
    while (!stopping.load()) {
        bool closed = false;
        bool wouldBlock = false;
        switch (connection.assembler.readPacket(connection.fd.get(), closed, wouldBlock)) {
        case Assembler::Step::Complete:
            handle(connection, connection.assembler.take());
            // handle() empties the fd when the reply could not be written.
            if (!connection.fd)
                return false;
            continue;
        case Assembler::Step::Malformed:
            ChannelLog::write(LogLevel::Warning, "channel " + name + ": malformed frame, connection closed");
            return false;
        case Assembler::Step::TooLarge:
            ChannelLog::write(LogLevel::Warning, "channel " + name + ": message larger than 64 MiB, connection closed");
            return false;
        // Covers three cases: the peer has gone, nothing is waiting, or a piece was added and the
        // message needs more.
        case Assembler::Step::NeedMore:
            if (closed)
                return false;
            if (wouldBlock)
                return true;
            continue;
        }
    }
    return true;
}

// Runs the handler and, for a request, sends its result back. A handler that is empty or throws a
// std::exception still yields an empty reply, so the requester is not left waiting for its
// time-out.
void PortListener::State::handle(Connection& connection, ChannelMessage message)
{
    std::string reply;
    tlsHandlingConnection = connection.source.connection;
    try {
        reply = handler ? handler(connection.source, message.text(), message.id) : std::string();
    } catch (const std::exception& error) {
        ChannelLog::write(LogLevel::Error, "channel " + name + ": handler failed: " + error.what());
    }
    tlsHandlingConnection = 0;
    if ((message.flags & ChannelMessage::WantsReply) == 0)
        return;
    if (reply.size() > channel_frame::kMaxPayload) {
        ChannelLog::write(LogLevel::Error, "channel " + name + ": reply larger than 64 MiB not sent");
        // The request is still answered, with empty text, because the size limit is the one the
        // receiver assembles up to.
        reply.clear();
    }
    // Echoes the request's sequence, by which readReply() tells this reply from late ones.
    ChannelMessage answer{ChannelMessage::Reply, message.id, message.sequence, std::move(reply)};
    const auto deadline = std::chrono::steady_clock::now() + kReplyWriteBound;
    if (channel_frame::writeMessage(connection.fd.get(), answer, deadline) != ChannelStatus::Ok)
        connection.fd.reset();
}

void PortListener::State::removeSocketFile()
{
    // Only the file this listener bound: a listener that took the name over since keeps its own.
    std::shared_ptr<NameLock> lock;
    // Under the lock no other exclusive listener can take the name between the inode comparison
    // and the unlink. If the lock cannot be had, the comparison alone decides.
    if (exclusive) {
        auto acquired = NameLock::acquire(path);
        if (acquired)
            lock = acquired.value();
    }
    // inodeOf() answers 0 for a missing file, so a recorded 0 must not count as a match.
    if (inode != 0 && inodeOf(path) == inode)
        ::unlink(path.c_str());
}

ChannelResult<std::unique_ptr<PortListener>> PortListener::listen(const std::string& name, Handler handler,
                                                                  ListenerOptions options)
{
    SourceHandler withSource;
    // An empty handler stays empty instead of being wrapped, so the test in handle() still
    // recognises it.
    if (handler)
        withSource = [handler = std::move(handler)](const PeerMessageSource&, const std::optional<std::string>& text,
                                                    std::int32_t id) { return handler(text, id); };
    return listenWithSource(name, std::move(withSource), std::move(options));
}

ChannelResult<std::unique_ptr<PortListener>>
PortListener::listenWithSource(const std::string& name, SourceHandler handler, ListenerOptions options)
{
    auto path = channel_socket::resolvePath(name, options.socketPath);
    if (!path)
        return path.error();
    // Held until this function returns, so testing the old file, binding and recording the inode
    // form one step for other exclusive listeners. Without exclusive there is no test, and the
    // rename takes the name over even from a live listener.
    std::shared_ptr<NameLock> lock;
    if (options.exclusive) {
        auto acquired = NameLock::acquire(path.value());
        if (!acquired)
            return acquired.error();
        lock = acquired.value();
        auto stale = existingIsStale(path.value());
        if (!stale)
            return stale.error();
    }
    auto bound = bindListening(path.value(), options.mode);
    if (!bound)
        return bound.error();

    auto state = std::make_shared<State>();
    state->name = name;
    state->path = path.value();
    state->handler = std::move(handler);
    state->peerCheck = options.peerCheck ? std::move(options.peerCheck) : sameUserPeerCheck();
    state->exclusive = options.exclusive;
    state->connected = std::move(options.connected);
    state->disconnected = std::move(options.disconnected);
    state->inode = inodeOf(path.value());
    state->listenFd = std::move(bound.value());
    state->wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->wakeFd) {
        ::unlink(path.value().c_str());
        return ChannelError{ChannelStatus::SystemError, systemMessage("eventfd")};
    }
    // The fields must be set before this point, because the thread reads most of them without a
    // lock. The lambda's copy of the pointer keeps the State alive if the owner goes first.
    state->thread = std::thread([state] { state->run(); });
    return std::make_unique<PortListener>(Key{}, name, path.value(), std::move(state));
}

PortListener::PortListener(Key, std::string name, std::string path, std::shared_ptr<State> state)
    : name_(std::move(name)), path_(std::move(path)), state_(std::move(state))
{
}

// Answers for the calling thread: inside a handler it is the connection being served, elsewhere 0.
std::uint64_t PortListener::handlingConnection()
{
    return tlsHandlingConnection;
}

PortListener::~PortListener()
{
    invalidate();
}

// Turns false after invalidate(), and also when the socket file was removed or replaced by another
// listener's.
bool PortListener::isValid() const
{
    return !state_->stopping.load() && inodeOf(path_) == state_->inode;
}

// Only queues the message: Ok means the connection was open at that moment, not that the peer
// received the text. A write that fails later closes the connection.
ChannelStatus PortListener::post(std::uint64_t connection, std::string_view text, std::int32_t id)
{
    if (text.size() > channel_frame::kMaxPayload)
        return ChannelStatus::Broken;
    {
        std::lock_guard lock(state_->postMutex);
        if (state_->stopping.load() || state_->openConnections.count(connection) == 0)
            return ChannelStatus::NoPeer;
        // Flags and sequence are 0, so the receiver sees a message that is no reply and expects
        // none.
        state_->posted.push_back(PostedMessage{connection, ChannelMessage{0, id, 0, std::string(text)}});
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(state_->wakeFd.get(), &one, sizeof one);
    return ChannelStatus::Ok;
}

// Can be called repeatedly; the destructor relies on this after an explicit call.
void PortListener::invalidate()
{
    std::lock_guard lock(state_->stopMutex);
    if (state_->stopped)
        return;
    state_->stopped = true;
    // Set before the wake-up, so the thread finds it when poll returns.
    state_->stopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(state_->wakeFd.get(), &one, sizeof one);
    // A thread cannot join itself, so a call from inside a handler detaches it; run() then ends
    // once the handler returns. From another thread the join waits for a running handler to
    // finish.
    if (state_->thread.get_id() == std::this_thread::get_id())
        state_->thread.detach();
    else
        state_->thread.join();
    state_->listenFd.reset();
    state_->removeSocketFile();
}

} // namespace platform
