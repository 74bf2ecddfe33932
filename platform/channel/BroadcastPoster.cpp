/*
 * Sends a broadcast to the observer sockets present in the name's folder at the moment of posting.
 * post() does the folder listing and the size check on the caller's thread, then queues one block
 * that connects to the sockets in turn, checks who listens and writes the message. All posts share
 * one sender queue, and waitUntilDelivered() relies on that by queueing behind them.
 */
#include "platform/channel/BroadcastPoster.h"

#include "platform/channel/ChannelFrame.h"
#include "platform/channel/ChannelLog.h"
#include "platform/channel/ChannelSocket.h"
#include "platform/core/NoDestructor.h"
#include "platform/dispatch/DispatchQueue.h"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

using LogLevel = ChannelLog::Level;

// Created on first use and shared by all posts of the process.
DispatchQueue& broadcastSenderQueue()
{
    static NoDestructor<std::shared_ptr<DispatchQueue>> queue(DispatchQueue::create("channel.broadcast.sender"));
    return **queue;
}

// The observer sockets of a folder; names starting with "." are still being bound.
std::vector<std::string> observerSockets(const std::string& folder)
{
    std::vector<std::string> sockets;
    DIR* directory = ::opendir(folder.c_str());
    if (!directory)
        return sockets;
    // Without the leading-dot test "." and ".." would be looked at as well.
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = folder + "/" + entry->d_name;
        struct stat info {};
        // Some file systems do not fill in d_type and report DT_UNKNOWN; only then is the extra
        // lstat() paid for. It does not follow links, so a link to a socket is not taken.
        if (entry->d_type == DT_SOCK || (entry->d_type == DT_UNKNOWN && ::lstat(path.c_str(), &info) == 0 &&
                                         S_ISSOCK(info.st_mode)))
            sockets.push_back(path);
    }
    ::closedir(directory);
    return sockets;
}

void deliverTo(const std::string& path, const std::string& name, const ChannelMessage& message,
               const PeerCheck& peerCheck)
{
    int error = 0;
    UniqueFd fd = channel_socket::connectTo(path, false, error);
    if (!fd) {
        // A refused connection means the socket file is there but nothing listens on it, as when a
        // process ended without removing it. EAGAIN comes from a live observer with a full
        // backlog, so its file must stay. Other errors, such as a file removed since the listing,
        // are passed over silently.
        if (error == ECONNREFUSED) {
            ::unlink(path.c_str());
            ChannelLog::write(LogLevel::Info, "channel broadcast " + name + ": removed stale observer " + path);
        } else if (error == EAGAIN) {
            ChannelLog::write(LogLevel::Warning, "channel broadcast " + name + ": observer busy, broadcast lost " + path);
        }
        return;
    }
    // The check comes before the write, so a refused listener never gets any of the payload.
    const auto peer = channel_frame::peerCredentials(fd.get());
    if (!peer || !peerCheck(*peer)) {
        ChannelLog::write(LogLevel::Warning, "channel broadcast " + name + ": refused observer " +
                                                 (peer ? channel_socket::describePeer(*peer) : "of unknown credentials"));
        return;
    }
    // The poster never waits on an observer: no room now means the broadcast is lost for it.
    if (channel_frame::writeMessage(fd.get(), message, channel_frame::Clock::now()) != ChannelStatus::Ok)
        ChannelLog::write(LogLevel::Warning, "channel broadcast " + name + ": observer full, broadcast lost " + path);
}

} // namespace

std::size_t BroadcastPoster::post(const std::string& name, const std::optional<std::string>& object,
                                  const BroadcastOptions& options)
{
    auto folder = broadcast_folder::forName(name, options);
    if (!folder) {
        ChannelLog::write(LogLevel::Error, "channel broadcast " + name + ": " + folder.error().message);
        return 0;
    }
    std::vector<std::string> sockets = observerSockets(folder.value());
    if (sockets.empty())
        return 0;
    // Taken now because the vector is moved into the block below. It counts sockets found, not
    // deliveries, which can still fail later.
    const std::size_t count = sockets.size();
    // NoText lets the observer tell a broadcast without an object from one whose object is an
    // empty string; both have an empty payload.
    ChannelMessage message{object ? std::uint8_t{0} : std::uint8_t{ChannelMessage::NoText}, 0, 0, object.value_or("")};
    if (message.payload.size() > channel_frame::kMaxPayload) {
        ChannelLog::write(LogLevel::Error, "channel broadcast " + name + ": object larger than 64 MiB not posted");
        return 0;
    }
    // deliverTo() calls the check without testing it, so an empty option has to be replaced here.
    PeerCheck check = options.peerCheck ? options.peerCheck : sameUserPeerCheck();
    // The block owns its sockets, name, message and check, since it may run after post() has
    // returned and the caller's arguments are gone.
    broadcastSenderQueue().async(
        [sockets = std::move(sockets), name, message = std::move(message), check = std::move(check)] {
            for (const std::string& path : sockets)
                deliverTo(path, name, message, check);
        });
    return count;
}

bool BroadcastPoster::waitUntilDelivered(std::chrono::milliseconds bound)
{
    // The empty block does no work; its turn comes once the blocks queued before it are finished.
    return broadcastSenderQueue().sync([] {}, bound);
}

} // namespace platform
