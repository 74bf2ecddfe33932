/*
 * Keeps one process-wide record of the logged-in account. The optional texts share one mutex and
 * are copied in and out through it, while the flags and the resource location are atomics; values
 * are therefore consistent one by one, not as a group.
 */
#include "app/foundation/YVUserInfo.h"

#include "platform/core/LockedAccess.h"
#include "platform/core/NoDestructor.h"

// Never destroyed: requests that end on worker threads while the process exits still read it.
YVUserInfo& YVUserInfo::singleUserInfo()
{
    static platform::NoDestructor<YVUserInfo> shared;
    return *shared;
}

std::optional<std::string> YVUserInfo::useridx() const
{
    return platform::copyLocked(mutex_, useridx_);
}

void YVUserInfo::setUseridx(std::optional<std::string> value)
{
    platform::storeLocked(mutex_, useridx_, std::move(value));
}

std::optional<std::string> YVUserInfo::storageType() const
{
    return platform::copyLocked(mutex_, storageType_);
}

void YVUserInfo::setStorageType(std::optional<std::string> value)
{
    platform::storeLocked(mutex_, storageType_, std::move(value));
}

std::optional<std::string> YVUserInfo::removeURL() const
{
    return platform::copyLocked(mutex_, removeURL_);
}

void YVUserInfo::setRemoveURL(std::optional<std::string> value)
{
    platform::storeLocked(mutex_, removeURL_, std::move(value));
}

bool YVUserInfo::isCloudStorage() const
{
    std::lock_guard lock(mutex_);
    // A missing storage kind compares unequal, so the answer is then NO.
    return storageType_ == kCloudStorageType;
}

void YVUserInfo::clearCache()
{
    isUserivatefolder_.store(false);
    isSupportSendMail_.store(false);
    isSupportVerBack_.store(false);
    resourcelocation_.store(0);
    std::lock_guard lock(mutex_);
    // The index becomes present but empty, so useridx() does not answer nullopt after a session
    // has ended. removeURL_ is left as it is.
    useridx_ = std::string();
}
