/*
 * Moves messages over sequenced-packet sockets, splitting a payload into packets that each start
 * with a small header. writeMessage() sends one message and writeMessages() sends many, grouping
 * the small ones into single system calls; on the other side an Assembler checks the packets and
 * joins them again, and readReply() drives it until the awaited answer is there. Packets carry no
 * piece number, so the pieces of a message must go out in order with no other message between them
 * on the same socket.
 */
#include "platform/channel/ChannelFrame.h"

#include "platform/channel/ChannelLog.h"
#include "platform/core/Utf8.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {

// Bytes that are not valid UTF-8 give nullopt just as a message without text does; a caller that
// must tell them apart has to look at flags and payload.
std::optional<std::string> ChannelMessage::text() const
{
    if ((flags & NoText) != 0 || !utf8::isValid(payload))
        return std::nullopt;
    return payload;
}

namespace channel_frame {

namespace {

int remainingMs(Clock::time_point deadline)
{
    // The cast cuts off the fraction, so one is added to avoid waking early: 2.7 ms left becomes
    // 2, then 3. Less than a whole millisecond counts as passed. The cap of 1 << 30 ms, about 12
    // days, keeps a far deadline within int.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return static_cast<int>(std::min<long long>(left + 1, 1 << 30));
}

// Waits for `events` on fd; false on time-out. Errors and hang-ups count as ready: the next call tells.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        // The time left is worked out anew on each round, so a wait interrupted by signals does
        // not run past the deadline.
        const int ready = ::poll(&entry, 1, remainingMs(deadline));
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return true;
    }
}

// A blocking send bounded by the deadline. The kernel wakes a blocked sender as soon as half the send
// buffer is free, while poll() reports a SOCK_SEQPACKET socket writable only once it is nearly empty.
ChannelStatus sendWaiting(int fd, const std::string& packet, Clock::time_point deadline)
{
    // The flags are kept so that the mode can be put back below. They belong to the open socket,
    // not to this call, which is why the loop is left by break and never by return.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    ChannelStatus status = ChannelStatus::Ok;
    for (;;) {
        const int left = remainingMs(deadline);
        // This must be caught before the option is set: a send timeout of zero means no limit, and
        // the send could then block for good.
        if (left <= 0) {
            status = ChannelStatus::TimedOut;
            break;
        }
        // Split into seconds and microseconds: 2500 ms gives {2, 500000}.
        timeval bound{left / 1000, (left % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        const ssize_t sent = ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(packet.size()))
            break;
        if (sent < 0 && errno == EINTR)
            continue;
        // On a blocking socket EAGAIN means that SO_SNDTIMEO ran out, so it is reported as a
        // time-out; other failures and a short send mean the connection is of no more use.
        status = sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? ChannelStatus::TimedOut : ChannelStatus::Broken;
        break;
    }
    // A zero timeval removes the limit again, so later blocking sends on this socket do not
    // inherit it.
    const timeval none{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    ::fcntl(fd, F_SETFL, flags);
    return status;
}

// The layout is version, flags, two zero bytes, then id, sequence and total at offsets 4, 8 and 12
// in the machine's own byte order; addPacket() reads the same offsets, so both must change
// together. The total is the payload size of the whole message, not of this packet. memcpy is used
// because the buffer need not be aligned for integers.
void putHeader(unsigned char* out, std::uint8_t flags, std::int32_t id, std::uint32_t sequence, std::uint32_t total)
{
    out[0] = kVersion;
    out[1] = flags;
    out[2] = 0;
    out[3] = 0;
    std::memcpy(out + 4, &id, 4);
    std::memcpy(out + 8, &sequence, 4);
    std::memcpy(out + 12, &total, 4);
}

void putHeader(unsigned char* out, const ChannelMessage& message, std::uint32_t total)
{
    putHeader(out, message.flags, message.id, message.sequence, total);
}

// Messages handed to the kernel in one sendmmsg() at most.
constexpr std::size_t kMessagesPerCall = 64;

// Sends a run of one-packet messages with one system call; answers how many went, or -1 with errno.
int sendPackets(int fd, const OutgoingMessage* messages, std::size_t count)
{
    // The kernel reads headers and payloads through these pointers during the call, so the arrays
    // have to live until sendmmsg() returns. They hold kMessagesPerCall entries, and the caller
    // must not pass a larger count.
    std::array<std::array<unsigned char, kHeaderSize>, kMessagesPerCall> headers;
    std::array<std::array<iovec, 2>, kMessagesPerCall> pieces;
    std::array<mmsghdr, kMessagesPerCall> packets{};
    for (std::size_t index = 0; index < count; ++index) {
        const OutgoingMessage& message = messages[index];
        const auto size = static_cast<std::uint32_t>(message.payload.size());
        putHeader(headers[index].data(), message.flags, message.id, message.sequence, size);
        pieces[index][0] = {headers[index].data(), kHeaderSize};
        // iovec has no const form; sending only reads the bytes. Pointing at the payload saves
        // copying it into a packet.
        pieces[index][1] = {const_cast<char*>(message.payload.data()), message.payload.size()};
        packets[index] = {};
        packets[index].msg_hdr.msg_iov = pieces[index].data();
        packets[index].msg_hdr.msg_iovlen = 2;
    }
    // Fewer messages than asked may go when the buffer fills up part way. An error is answered
    // only when not even the first one went, so a positive result still leaves the rest to the
    // caller.
    const int sent = ::sendmmsg(fd, packets.data(), static_cast<unsigned>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
    // A sequenced packet goes whole or not at all.
    for (int index = 0; index < sent; ++index)
        if (packets[index].msg_len != kHeaderSize + messages[index].payload.size()) {
            // Gives the caller an errno that is neither a retry nor a wait, so it ends with
            // Broken.
            errno = EPIPE;
            return -1;
        }
    return sent;
}

} // namespace

ChannelStatus writeMessage(int fd, const ChannelMessage& message, Clock::time_point deadline)
{
    if (message.payload.size() > kMaxPayload)
        return ChannelStatus::Broken;
    const auto total = static_cast<std::uint32_t>(message.payload.size());
    std::string packet;
    std::size_t offset = 0;
    // The body runs at least once, so an empty payload still sends one packet of header alone. A
    // payload of 2 * kPieceSize + 10 bytes goes as three packets, the last with 10 bytes.
    do {
        const std::size_t piece = std::min(kPieceSize, message.payload.size() - offset);
        packet.resize(kHeaderSize + piece);
        putHeader(reinterpret_cast<unsigned char*>(packet.data()), message, total);
        std::memcpy(packet.data() + kHeaderSize, message.payload.data() + offset, piece);
        for (;;) {
            // The first try never blocks; only a full buffer leads to the slower path that changes
            // the socket's mode.
            const ssize_t sent = ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent == static_cast<ssize_t>(packet.size()))
                break;
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // A deadline of now, as the broadcast poster passes, ends here without any
                // waiting.
                if (Clock::now() >= deadline)
                    return ChannelStatus::TimedOut;
                const ChannelStatus waited = sendWaiting(fd, packet, deadline);
                if (waited != ChannelStatus::Ok)
                    return waited;
                // sendWaiting() has already sent this packet, so going round the loop again would
                // send it twice.
                break;
            }
            return ChannelStatus::Broken;
        }
        offset += piece;
    } while (offset < message.payload.size());
    return ChannelStatus::Ok;
}

ChannelStatus writeMessages(int fd, const std::vector<OutgoingMessage>& messages, std::chrono::milliseconds waitForRoom,
                            std::size_t& written)
{
    // Counts the messages handed over whole and is kept up to date on failure, so the caller knows
    // that messages[written] is the first one not completely sent.
    written = 0;
    // One message alone, as writeMessage sends it: one of several packets, or one that waits for room,
    // bounded for itself as a message sent alone is (a slow reader of a long burst still reads on).
    const auto writeAlone = [&](const OutgoingMessage& message) {
        // writeMessage() takes a message that owns its payload, hence a copy here that the grouped
        // path does without.
        const ChannelMessage copy{message.flags, message.id, message.sequence, std::string(message.payload)};
        const ChannelStatus status = writeMessage(fd, copy, Clock::now() + waitForRoom);
        written += status == ChannelStatus::Ok ? 1 : 0;
        return status;
    };
    while (written < messages.size()) {
        const OutgoingMessage& next = messages[written];
        if (next.payload.size() > kMaxPayload)
            return ChannelStatus::Broken;
        // Counts the neighbouring messages that fit one packet each. For sizes small, small,
        // large, small the first run is 2; the large one then gives a run of 0 and goes alone, and
        // the last makes a run of 1.
        std::size_t run = 0;
        while (run < kMessagesPerCall && written + run < messages.size() &&
               messages[written + run].payload.size() <= kPieceSize)
            ++run;
        if (run == 0) {
            if (const ChannelStatus status = writeAlone(next); status != ChannelStatus::Ok)
                return status;
            continue;
        }
        const int sent = sendPackets(fd, &next, run);
        if (sent > 0) {
            // If 40 of a run of 64 went, the next round starts a new run at the 41st.
            written += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // With no room for even the first message of the run, that one is sent alone, which
            // may wait; grouping resumes after it.
            if (const ChannelStatus status = writeAlone(next); status != ChannelStatus::Ok)
                return status;
            continue;
        }
        return ChannelStatus::Broken;
    }
    return ChannelStatus::Ok;
}

// The two flags tell the reasons for NeedMore apart. With neither set, a packet was taken in and
// the caller should read again at once.
Assembler::Step Assembler::readPacket(int fd, bool& closed, bool& wouldBlock)
{
    closed = false;
    wouldBlock = false;
    return reads_ == Reads::Batched ? readBatched(fd, closed, wouldBlock) : readOne(fd, closed, wouldBlock);
}

Assembler::Step Assembler::readBatched(int fd, bool& closed, bool& wouldBlock)
{
    // A new batch is fetched only when the last one is used up. Packets can therefore wait in the
    // slots while the socket itself has nothing to read, so a caller must go on reading until
    // wouldBlock or closed before it polls.
    if (next_ == received_ && !receiveBatch(fd, closed, wouldBlock))
        return Step::NeedMore;
    const std::size_t index = next_++;
    // A packet of no bytes is the peer's end, as recv() answering 0; the packets before it were handed out.
    if (lengths_[index] == 0) {
        received_ = next_ = 0;
        closed = true;
        return Step::NeedMore;
    }
    // addPacket() copies the payload out, so the slot can be overwritten by the next batch.
    return addPacket(slots_.get() + index * kSlotSize, lengths_[index]);
}

bool Assembler::receiveBatch(int fd, bool& closed, bool& wouldBlock)
{
    received_ = next_ = 0;
    // Allocated on the first read, and left uninitialised because the kernel fills the slots and
    // lengths_ says how much of each is valid.
    if (!slots_)
        slots_ = std::make_unique_for_overwrite<unsigned char[]>(kBatchPackets * kSlotSize);
    std::array<iovec, kBatchPackets> pieces{};
    std::array<mmsghdr, kBatchPackets> headers{};
    for (std::size_t i = 0; i < kBatchPackets; ++i) {
        // One slot per packet, as the packet boundaries must be kept for addPacket().
        pieces[i] = {slots_.get() + i * kSlotSize, kSlotSize};
        headers[i].msg_hdr.msg_iov = &pieces[i];
        headers[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
        const int got = ::recvmmsg(fd, headers.data(), kBatchPackets, MSG_DONTWAIT, nullptr);
        if (got > 0) {
            received_ = static_cast<std::size_t>(got);
            for (std::size_t i = 0; i < received_; ++i)
                lengths_[i] = headers[i].msg_len;
            return true;
        }
        if (got == 0) {
            closed = true;
            return false;
        }
        if (errno == EINTR)
            continue;
        // Only an empty socket is worth polling for; any other error is treated like the peer's
        // end.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            wouldBlock = true;
        else
            closed = true;
        return false;
    }
}

// Takes a single packet from the socket per call, so what follows it stays in the kernel, unlike
// the batched way.
Assembler::Step Assembler::readOne(int fd, bool& closed, bool& wouldBlock)
{
    buffer_.resize(kSlotSize);
    for (;;) {
        const ssize_t got = ::recv(fd, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (got > 0)
            return addPacket(reinterpret_cast<const unsigned char*>(buffer_.data()), static_cast<std::size_t>(got));
        if (got == 0) {
            closed = true;
            return Step::NeedMore;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wouldBlock = true;
            return Step::NeedMore;
        }
        closed = true;
        return Step::NeedMore;
    }
}

Assembler::Step Assembler::addPacket(const unsigned char* packet, std::size_t size)
{
    // The size is checked first, so the version byte and the header fields below are read only
    // from a packet that holds them.
    if (size < kHeaderSize || size > kHeaderSize + kPieceSize || packet[0] != kVersion)
        return Step::Malformed;
    std::int32_t id = 0;
    std::uint32_t sequence = 0;
    std::uint32_t total = 0;
    std::memcpy(&id, packet + 4, 4);
    std::memcpy(&sequence, packet + 8, 4);
    std::memcpy(&total, packet + 12, 4);
    // Checked before anything is reserved or appended for the message.
    if (total > kMaxPayload)
        return Step::TooLarge;
    const std::size_t piece = size - kHeaderSize;
    // The first packet fixes id, sequence and total; the following ones must repeat them, as a
    // different value means that messages were mixed.
    if (!started_) {
        message_ = ChannelMessage{packet[1], id, sequence, {}};
        expected_ = total;
        started_ = true;
        // At most four pieces are reserved ahead. A larger total is only a statement by the peer
        // until the bytes come, and the string grows as they do.
        message_.payload.reserve(std::min<std::size_t>(total, 4 * kPieceSize));
    } else if (sequence != message_.sequence || id != message_.id || total != expected_) {
        return Step::Malformed;
    }
    // With a total of kPieceSize + 10, a second piece of 11 bytes is refused here before it is
    // added.
    if (message_.payload.size() + piece > expected_)
        return Step::Malformed;
    message_.payload.append(reinterpret_cast<const char*>(packet + kHeaderSize), piece);
    // Every piece but the last is full, so an empty or short piece before the end is a fault.
    if (message_.payload.size() < expected_ && piece != kPieceSize)
        return Step::Malformed;
    // A message with a total of 0 is complete with its first packet.
    return message_.payload.size() == expected_ ? Step::Complete : Step::NeedMore;
}

// To be called after Complete. Clearing started_ makes the next packet open a new message, which
// also replaces the moved-from message_.
ChannelMessage Assembler::take()
{
    started_ = false;
    expected_ = 0;
    return std::move(message_);
}

ReplyWait readReply(int fd, Assembler& assembler, std::uint32_t sequence, Clock::time_point deadline,
                    std::vector<ChannelMessage>* unasked)
{
    for (;;) {
        bool closed = false;
        bool wouldBlock = false;
        const Assembler::Step step = assembler.readPacket(fd, closed, wouldBlock);
        if (step == Assembler::Step::Malformed || step == Assembler::Step::TooLarge) {
            if (step == Assembler::Step::TooLarge)
                ChannelLog::write(ChannelLog::Level::Error, "channel: reply larger than 64 MiB, connection closed");
            // After a malformed packet there is no telling where the next message starts, so the
            // connection is given up instead of skipping ahead.
            return {ChannelStatus::Broken, {}};
        }
        if (step == Assembler::Step::Complete) {
            ChannelMessage message = assembler.take();
            // Sequence numbers pair replies with requests, so an answer to an earlier request is
            // not mistaken for this one.
            if ((message.flags & ChannelMessage::Reply) != 0 && message.sequence == sequence)
                return {ChannelStatus::Ok, std::move(message)};
            // A message the peer sends on its own may arrive ahead of the reply. It is kept in
            // arrival order if the caller gave a list, and dropped otherwise.
            if ((message.flags & ChannelMessage::Reply) == 0 && unasked)
                unasked->push_back(std::move(message));
            continue; // else a late reply of a request that timed out
        }
        if (closed)
            return {ChannelStatus::Broken, {}};
        // The deadline counts only when nothing is left to read, so a reply that has already
        // arrived is still returned after it has passed. Without wouldBlock the loop reads on
        // without polling.
        if (wouldBlock && (Clock::now() >= deadline || !waitFor(fd, POLLIN, deadline)))
            return {ChannelStatus::TimedOut, {}};
    }
}

void enlargeSendBuffer(int fd)
{
    // Asks for 1 MiB so that bursts fit without waiting. The kernel may grant less, and the result
    // is ignored because sending works with a smaller buffer too.
    const int size = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

std::optional<PeerCredentials> peerCredentials(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The kernel supplies these values for the connected socket, so they do not depend on anything
    // the peer writes in its messages.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

} // namespace channel_frame
} // namespace platform
