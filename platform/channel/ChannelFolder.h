#pragma once

#include "platform/channel/ChannelTypes.h"

#include <string>
#include <sys/types.h>

namespace platform {

// The private folder that holds the channel sockets: $XDG_RUNTIME_DIR/yorvi, else /tmp/yorvi-<uid>,
// made 0700. A folder that is a link, belongs to another user or is open to group or others is
// refused, so nothing is ever bound where another user could reach it or swap it. In /tmp, where
// another user may make the name first, the next names (/tmp/yorvi-<uid>-1, -2, ...) are tried.
class ChannelFolder
{
public:
    // Names of the fallback folder tried before giving up.
    static constexpr unsigned kFallbackNames = 8;

    // The checked folder, made when missing.
    static ChannelResult<std::string> path();
    // The folder without a runtime folder, in `parent` ("/tmp"): the first private one of the user that is
    // there, else the first of the names that can be made so.
    static ChannelResult<std::string> fallbackFolder(const std::string& parent);
    // The index-th name of the fallback folder in `parent`: "yorvi-<uid>", then "yorvi-<uid>-<index>".
    static std::string fallbackName(const std::string& parent, unsigned index);
    // The checked sub-folder of the folder (made 0700 when missing), e.g. "notify/<name>".
    static ChannelResult<std::string> subFolder(const std::string& relative);
    // Makes `folder` (one level) with `mode` when missing and checks it as the channel folder is
    // checked; with `requirePrivate` false only link and type are checked (explicit folders).
    static ChannelResult<std::string> ensureFolder(const std::string& folder, mode_t mode, bool requirePrivate);

    // The socket file name of a port, service or notification name: the name itself when it is a plain
    // file name that fits sun_path together with `folder`, else its 64-bit FNV-1a hash in hex.
    static std::string socketName(const std::string& folder, const std::string& name);
    // `folder` + "/" + socketName().
    static std::string socketPath(const std::string& folder, const std::string& name);
    // True when a path fits sun_path (with its NUL).
    static bool fitsSocketAddress(const std::string& path);

    static std::uint64_t fnv1a64(const std::string& bytes);
};

} // namespace platform
