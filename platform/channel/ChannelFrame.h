#pragma once

#include "platform/channel/ChannelTypes.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One message on a channel connection. On the wire a message is one or more packets of a
// SOCK_SEQPACKET socket, each a fixed header plus at most one 64 KiB piece of the payload; the
// receiver puts the pieces together up to 64 MiB.
struct ChannelMessage
{
    enum Flag : std::uint8_t {
        WantsReply = 0x01, // a request: the listener answers with a Reply of the same sequence
        Reply = 0x02,
        NoText = 0x04, // the sender had no text at all (a broadcast without object)
    };

    std::uint8_t flags = 0;
    std::int32_t id = 0;
    std::uint32_t sequence = 0;
    std::string payload;

    // The payload as text, or none when the sender sent none or its bytes are not UTF-8.
    std::optional<std::string> text() const;
};

namespace channel_frame {

constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kPieceSize = 64 * 1024;
constexpr std::size_t kMaxPayload = 64 * 1024 * 1024;
constexpr std::size_t kHeaderSize = 16;
// What a packet is read into: one byte more than the largest packet, so a longer one shows as truncated.
constexpr std::size_t kSlotSize = kHeaderSize + kPieceSize + 1;

using Clock = std::chrono::steady_clock;

// Writes the message's packets to a non-blocking socket, waiting for room until `deadline`.
ChannelStatus writeMessage(int fd, const ChannelMessage& message, Clock::time_point deadline);

// A message to write whose payload the caller keeps.
struct OutgoingMessage
{
    std::uint8_t flags = 0;
    std::int32_t id = 0;
    std::uint32_t sequence = 0;
    std::string_view payload;
};

// Writes the messages in order, the same packets as writeMessage, several one-packet messages to a
// system call; a message that finds no room waits at most `waitForRoom` for it, as writeMessage would.
// `written` counts the messages that went out whole; on a failure the rest did not.
ChannelStatus writeMessages(int fd, const std::vector<OutgoingMessage>& messages, std::chrono::milliseconds waitForRoom,
                            std::size_t& written);

// Gathers the pieces of the messages arriving on one connection.
class Assembler
{
public:
    enum class Step { NeedMore, Complete, Malformed, TooLarge };
    // OnePacket reads one packet a system call and leaves the rest waiting on the socket. Batched reads up to
    // kBatchPackets at once and hands them out one by one: only for a reader that reads until wouldBlock
    // before it waits on the socket again, since what it holds no longer shows the socket readable.
    enum class Reads { OnePacket, Batched };
    static constexpr std::size_t kBatchPackets = 8;

    explicit Assembler(Reads reads = Reads::OnePacket) : reads_(reads) {}

    // Reads one packet (the socket must be readable or non-blocking). `closed` is set when the peer
    // has gone; `wouldBlock` when nothing was waiting.
    Step readPacket(int fd, bool& closed, bool& wouldBlock);
    // The message completed by the last readPacket() that answered Complete.
    ChannelMessage take();
    bool inMiddle() const { return expected_ > 0 && message_.payload.size() < expected_; }

private:
    Step addPacket(const unsigned char* packet, std::size_t size);
    Step readOne(int fd, bool& closed, bool& wouldBlock);
    Step readBatched(int fd, bool& closed, bool& wouldBlock);
    // Fills the batch with what waits on the socket; false when nothing was read.
    bool receiveBatch(int fd, bool& closed, bool& wouldBlock);

    ChannelMessage message_;
    std::size_t expected_ = 0;
    bool started_ = false;
    std::string buffer_;
    Reads reads_;
    // The batch: kBatchPackets slots of the largest packet and one byte, allocated at the first read and
    // left uninitialised, so a small packet makes only its slot's first page resident.
    std::unique_ptr<unsigned char[]> slots_;
    std::array<std::size_t, kBatchPackets> lengths_{};
    std::size_t received_ = 0;
    std::size_t next_ = 0;
};

// Waits for the reply of `sequence` on a connection until `deadline`, skipping late replies of
// earlier requests.
struct ReplyWait
{
    ChannelStatus status = ChannelStatus::Ok;
    ChannelMessage reply;
};
// Messages that are no reply (sent unasked by the listener) go to `unasked` when given, else are dropped.
ReplyWait readReply(int fd, Assembler& assembler, std::uint32_t sequence, Clock::time_point deadline,
                    std::vector<ChannelMessage>* unasked = nullptr);

// Gives a connection room for a few pieces in flight (the default holds three 64 KiB pieces).
void enlargeSendBuffer(int fd);

// The kernel's credentials of the connection's peer.
std::optional<PeerCredentials> peerCredentials(int fd);

} // namespace channel_frame
} // namespace platform
