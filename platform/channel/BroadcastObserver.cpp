/*
 * Gives each observer of a broadcast name its own listening socket in a folder shared by all
 * observers of that name. observe() first gets the folder from broadcast_folder::forName, which
 * the poster calls too, so the two sides meet only if they use the same name and the same folder
 * option. A PortListener bound there then hands what arrives to the handler through a small
 * adapter.
 */
#include "platform/channel/BroadcastObserver.h"

#include "platform/channel/ChannelFolder.h"
#include "platform/channel/PortListener.h"

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* kNotifyFolder = "notify";
// Room kept in sun_path for an observer's socket name inside the name's folder.
constexpr std::size_t kObserverNameRoom = 24;

// The process id and a counter, both in hex, keep observers of several processes or of one process
// apart: pid 4660 gives "o1234-0", then "o1234-1". The longest result has 18 characters, which
// with the slash before it stays within kObserverNameRoom.
std::string observerSocketName()
{
    static std::atomic<unsigned> counter{0};
    char name[32];
    std::snprintf(name, sizeof name, "o%x-%x", static_cast<unsigned>(::getpid()), counter++);
    return name;
}

} // namespace

namespace broadcast_folder {

ChannelResult<std::string> forName(const std::string& name, const BroadcastOptions& options)
{
    std::string base;
    if (options.folder.empty()) {
        auto notify = ChannelFolder::subFolder(kNotifyFolder);
        if (!notify)
            return notify;
        base = notify.value();
    } else {
        // ensureFolder makes one level only, so the parent of an explicit folder must already
        // exist, and the folder itself must be there before "notify" is made in it.
        auto root = ChannelFolder::ensureFolder(options.folder, options.folderMode, false);
        if (!root)
            return root;
        auto notify = ChannelFolder::ensureFolder(options.folder + "/" + kNotifyFolder, options.folderMode, false);
        if (!notify)
            return notify;
        base = notify.value();
    }
    // The name's folder is hashed like a socket name when the observers' sockets would not fit.
    const std::string padded = name + std::string(kObserverNameRoom, 'x');
    // The padded name stands for the folder name plus an observer's socket. With a base of 30
    // bytes, a name of 52 still fits the 108 bytes of sun_path (30 + 1 + 52 + 24 = 107, then the
    // NUL); one of 53 is hashed.
    std::string folderName = ChannelFolder::socketName(base, padded) == padded ? name : "";
    // Names with a slash or a leading dot come here too, as socketName does not return them
    // unchanged, and so does an empty name, which would otherwise give the notify folder itself.
    if (folderName.empty()) {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(ChannelFolder::fnv1a64(name)));
        folderName = hex;
    }
    const bool isPrivate = options.folder.empty();
    return ChannelFolder::ensureFolder(base + "/" + folderName, isPrivate ? 0700 : options.folderMode, isPrivate);
}

} // namespace broadcast_folder

ChannelResult<std::unique_ptr<BroadcastObserver>> BroadcastObserver::observe(const std::string& name,
                                                                             Handler handler,
                                                                             BroadcastOptions options)
{
    auto folder = broadcast_folder::forName(name, options);
    if (!folder)
        return folder.error();
    ListenerOptions listenerOptions;
    listenerOptions.peerCheck = options.peerCheck;
    listenerOptions.socketPath = folder.value() + "/" + observerSocketName();
    listenerOptions.mode = options.socketMode;
    listenerOptions.exclusive = false;
    // The name is captured by value because the listener keeps calling this after observe() has
    // returned. An empty handler is allowed: its broadcasts are dropped.
    auto deliver = [name, handler = std::move(handler)](const std::optional<std::string>& object, std::int32_t) {
        if (handler)
            handler(name, object);
        return std::string();
    };
    auto listener = PortListener::listen(name, std::move(deliver), std::move(listenerOptions));
    if (!listener)
        return listener.error();
    return std::make_unique<BroadcastObserver>(Key{}, name, std::move(listener.value()));
}

BroadcastObserver::BroadcastObserver(Key, std::string name, std::unique_ptr<PortListener> listener)
    : name_(std::move(name)), listener_(std::move(listener))
{
}

// Defaulted here, where PortListener is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
BroadcastObserver::~BroadcastObserver() = default;

const std::string& BroadcastObserver::socketPath() const
{
    return listener_->socketPath();
}

} // namespace platform
