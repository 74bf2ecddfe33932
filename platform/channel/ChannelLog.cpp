#include "platform/channel/ChannelLog.h"

#include "platform/core/NoDestructor.h"

#include <memory>
#include <mutex>

namespace platform {

namespace {

struct ChannelLogHookSlot
{
    std::mutex mutex;
    std::shared_ptr<const ChannelLog::Hook> hook;
};

ChannelLogHookSlot& channelLogSlot()
{
    // Never destroyed: listener threads may still log while the process exits.
    static NoDestructor<ChannelLogHookSlot> slot;
    return *slot;
}

} // namespace

void ChannelLog::setHook(Hook hook)
{
    auto next = hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr;
    ChannelLogHookSlot& slot = channelLogSlot();
    std::lock_guard lock(slot.mutex);
    slot.hook = std::move(next);
}

void ChannelLog::write(Level level, std::string_view line)
{
    std::shared_ptr<const Hook> hook;
    {
        ChannelLogHookSlot& slot = channelLogSlot();
        std::lock_guard lock(slot.mutex);
        hook = slot.hook;
    }
    // Called outside the lock, so a hook may log through the library again.
    if (hook)
        (*hook)(level, line);
}

} // namespace platform
