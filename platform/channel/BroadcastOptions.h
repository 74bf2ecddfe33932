#pragma once

#include "platform/channel/ChannelTypes.h"

#include <string>
#include <sys/types.h>

namespace platform {

// Where broadcasts of a name meet: "<channel folder>/notify/<name>/", one socket per observer.
struct BroadcastOptions
{
    // Who may post to an observer, and to whose observers a poster delivers; empty: this user only.
    PeerCheck peerCheck;
    // An explicit folder instead of the channel folder (made with `folderMode` when missing, not checked
    // for privacy: the peer check is then what keeps strangers out).
    std::string folder;
    mode_t folderMode = 0700;
    mode_t socketMode = 0600;
};

namespace broadcast_folder {
// The checked (and made) folder of a notification name's observer sockets.
ChannelResult<std::string> forName(const std::string& name, const BroadcastOptions& options);
} // namespace broadcast_folder

} // namespace platform
