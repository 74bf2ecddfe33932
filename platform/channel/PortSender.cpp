/*
 * Connects to a listener's socket and exchanges framed messages with it: requests that wait for a
 * reply, and one-way messages singly or in bursts. With onMessage set, a watcher thread reads the
 * connection too, so watch() and send() take turns at it under mutex_. That mutex guards fd_,
 * assembler_ and sequence_. An empty fd_ marks the sender as finished: nothing here reconnects, so
 * a caller has to look the name up again.
 */
#include "platform/channel/PortSender.h"

#include "platform/channel/ChannelFrame.h"
#include "platform/channel/ChannelLog.h"
#include "platform/channel/ChannelSocket.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

namespace platform {

using channel_frame::Assembler;

ChannelResult<std::unique_ptr<PortSender>> PortSender::lookup(const std::string& name, SenderOptions options)
{
    auto path = channel_socket::resolvePath(name, options.socketPath);
    if (!path)
        return path.error();
    int error = 0;
    UniqueFd fd = channel_socket::connectTo(path.value(), true, error);
    if (!fd) {
        // No socket file, or a file whose listener is gone: both mean nobody is there. EAGAIN is
        // different: a non-blocking connect to a Unix socket gives it when the listener's queue of
        // pending connections is full.
        if (error == ENOENT || error == ECONNREFUSED)
            return ChannelError{ChannelStatus::NoPeer, "nobody listens on " + path.value()};
        if (error == EAGAIN)
            return ChannelError{ChannelStatus::TimedOut, "listener too busy: " + path.value()};
        return ChannelError{ChannelStatus::SystemError, "cannot connect to " + path.value()};
    }
    const PeerCheck check = options.peerCheck ? options.peerCheck : sameUserPeerCheck();
    const auto peer = channel_frame::peerCredentials(fd.get());
    // Credentials that cannot be read count as a refusal. No sender exists until the check passes,
    // so no message text reaches a refused listener.
    if (!peer || !check(*peer)) {
        const std::string who = peer ? channel_socket::describePeer(*peer) : "of unknown credentials";
        ChannelLog::write(ChannelLog::Level::Warning, "channel " + name + ": refused listener " + who);
        return ChannelError{ChannelStatus::Refused, "listener refused: " + who};
    }
    channel_frame::enlargeSendBuffer(fd.get());
    // onClosed alone starts no watcher: without onMessage it is dropped.
    if (options.onMessage)
        return std::make_unique<PortSender>(Key{}, path.value(), std::move(fd), std::move(options));
    return std::make_unique<PortSender>(Key{}, path.value(), std::move(fd));
}

PortSender::PortSender(Key, std::string path, UniqueFd fd)
    : path_(std::move(path)), fd_(std::move(fd)), assembler_(std::make_unique<Assembler>())
{
}

PortSender::PortSender(Key key, std::string path, UniqueFd fd, SenderOptions options)
    : PortSender(key, std::move(path), std::move(fd))
{
    onMessage_ = std::move(options.onMessage);
    onClosed_ = std::move(options.onClosed);
    // The watcher polls its own descriptor of the socket, so closing fd_ never leaves it polling a number
    // that may have been reused; shutdown() in invalidate() wakes it.
    watchFd_.reset(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    wakeFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Started last, since watch() reads the callbacks and both descriptors without the lock. If
    // either descriptor could not be made, unasked messages are delivered only when a send() comes
    // across them.
    if (watchFd_ && wakeFd_)
        watcher_ = std::thread([this] { watch(); });
}

PortSender::~PortSender()
{
    if (!watcher_.joinable())
        return;
    const std::uint64_t one = 1;
    // Nobody reads the eventfd, so it stays readable and a watcher busy now still sees it at its
    // next poll.
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_.get(), &one, sizeof one);
    if (watcher_.get_id() == std::this_thread::get_id())
        watcher_.detach();
    else
        watcher_.join();
}

void PortSender::watch()
{
    for (;;) {
        pollfd entries[2] = {{wakeFd_.get(), POLLIN, 0}, {watchFd_.get(), POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (entries[0].revents != 0)
            return;
        std::vector<ChannelMessage> messages;
        bool ended = false;
        {
            std::lock_guard lock(mutex_);
            // Empty after invalidate(): the thread ends without calling onClosed_.
            if (!fd_)
                return;
            // Only what is waiting: a request in flight has read its own reply under the lock already.
            for (;;) {
                bool closed = false;
                bool wouldBlock = false;
                const Assembler::Step step = assembler_->readPacket(fd_.get(), closed, wouldBlock);
                if (step == Assembler::Step::Complete) {
                    ChannelMessage message = assembler_->take();
                    // No request is in flight while this thread has the lock, so a reply found
                    // here belongs to one that gave up waiting.
                    if ((message.flags & ChannelMessage::Reply) == 0)
                        messages.push_back(std::move(message));
                    continue;
                }
                if (step != Assembler::Step::NeedMore || closed) {
                    fd_.reset();
                    ended = true;
                    break;
                }
                if (wouldBlock)
                    break;
            }
        }
        // Outside the lock, so a handler may call send() on this sender without deadlocking.
        // Messages read before the connection ended still go out ahead of onClosed_.
        deliver(messages);
        if (ended) {
            if (onClosed_)
                onClosed_();
            return;
        }
    }
}

// Runs on the thread that read the messages, the watcher or a caller of send(), so onMessage_ can
// run on both at once.
void PortSender::deliver(std::vector<ChannelMessage>& messages)
{
    for (const ChannelMessage& message : messages)
        onMessage_(message.text(), message.id);
    messages.clear();
}

// The caller holds mutex_ and has found fd_ open. A text that is too long returns Broken with
// nothing written and the connection kept; a failed write, a time-out included, closes it.
ChannelStatus PortSender::write(std::string_view text, std::int32_t id, std::uint8_t flags, std::uint32_t sequence,
                                std::chrono::steady_clock::time_point deadline)
{
    if (text.size() > channel_frame::kMaxPayload)
        return ChannelStatus::Broken;
    const ChannelMessage message{flags, id, sequence, std::string(text)};
    const ChannelStatus status = channel_frame::writeMessage(fd_.get(), message, deadline);
    // A message cut off half-way would garble the connection for every later one.
    if (status != ChannelStatus::Ok)
        fd_.reset();
    return status;
}

PortSender::Reply PortSender::send(std::string_view text, std::int32_t id, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    if (!fd_)
        return {ChannelStatus::Broken, std::nullopt};
    // One deadline covers writing and waiting: of 500 ms, a write that takes 200 ms leaves 300 ms
    // for the reply. Time spent waiting for the lock does not count.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::uint32_t sequence = ++sequence_;
    const ChannelStatus written = write(text, id, ChannelMessage::WantsReply, sequence, deadline);
    if (written != ChannelStatus::Ok)
        return {written, std::nullopt};
    std::vector<ChannelMessage> unasked;
    channel_frame::ReplyWait wait =
        channel_frame::readReply(fd_.get(), *assembler_, sequence, deadline, onMessage_ ? &unasked : nullptr);
    // A time-out keeps the connection: the late reply carries an older sequence number than the
    // next request.
    if (wait.status == ChannelStatus::Broken)
        fd_.reset();
    if (!unasked.empty()) {
        lock.unlock();
        deliver(unasked);
    }
    if (wait.status != ChannelStatus::Ok)
        return {wait.status, std::nullopt};
    return {ChannelStatus::Ok, wait.reply.text()};
}

ChannelStatus PortSender::sendOneWay(std::string_view text, std::int32_t id, std::chrono::milliseconds timeout)
{
    std::lock_guard lock(mutex_);
    if (!fd_)
        return ChannelStatus::Broken;
    return write(text, id, 0, ++sequence_, std::chrono::steady_clock::now() + timeout);
}

ChannelStatus PortSender::sendOneWay(const std::vector<OneWay>& messages, std::size_t& sent,
                                     std::chrono::milliseconds timeout)
{
    std::lock_guard lock(mutex_);
    sent = 0;
    if (!fd_)
        return ChannelStatus::Broken;
    std::vector<channel_frame::OutgoingMessage> outgoing;
    outgoing.reserve(messages.size());
    // A message too large for the channel ends the burst before it, as it fails alone.
    for (const OneWay& message : messages) {
        if (message.text.size() > channel_frame::kMaxPayload)
            break;
        outgoing.push_back({0, message.id, ++sequence_, message.text});
    }
    const ChannelStatus status = channel_frame::writeMessages(fd_.get(), outgoing, timeout, sent);
    // A message cut off half-way would garble the connection for every later one.
    if (status != ChannelStatus::Ok) {
        fd_.reset();
        return status;
    }
    // With three messages and the second too large, sent is 1 and the result Broken, yet the
    // connection stays open.
    return sent == messages.size() ? ChannelStatus::Ok : ChannelStatus::Broken;
}

bool PortSender::isValid() const
{
    std::lock_guard lock(mutex_);
    if (!fd_)
        return false;
    pollfd entry{fd_.get(), POLLIN, 0};
    // A failed poll says nothing about the connection, so it counts as valid.
    if (::poll(&entry, 1, 0) < 0)
        return true;
    return (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

// Waits for mutex_, so a send() in flight finishes its exchange or times out first.
void PortSender::invalidate()
{
    std::lock_guard lock(mutex_);
    // The watcher's duplicate keeps the socket open after fd_ closes; shutdown() ends the
    // connection for the listener at once.
    if (fd_ && watchFd_)
        ::shutdown(fd_.get(), SHUT_RDWR);
    fd_.reset();
}

} // namespace platform
