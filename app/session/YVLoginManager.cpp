/*
 * Holds the session's records behind one mutex, with getters that copy a value out and setters
 * that move one in. updateTopicMap changes the topics in place under that lock, and logOut runs
 * the installed push closer before it clears the records.
 */
#include "app/session/YVLoginManager.h"

#include "app/logging/YVLog.h"
#include "platform/core/LockedAccess.h"
#include "platform/core/NoDestructor.h"

// Never destroyed: requests that end on worker threads while the process exits still read it.
YVLoginManager& YVLoginManager::defaultManager()
{
    static platform::NoDestructor<YVLoginManager> manager;
    return *manager;
}

YVLoginManager::Dictionary YVLoginManager::cmsInfo() const
{
    return platform::copyLocked(mutex_, cmsInfo_);
}

void YVLoginManager::setCmsInfo(Dictionary info)
{
    platform::storeLocked(mutex_, cmsInfo_, std::move(info));
}

YVLoginManager::Dictionary YVLoginManager::loginInfo() const
{
    return platform::copyLocked(mutex_, loginInfo_);
}

void YVLoginManager::setLoginInfo(Dictionary info)
{
    platform::storeLocked(mutex_, loginInfo_, std::move(info));
}

std::string YVLoginManager::userid() const
{
    return platform::copyLocked(mutex_, userid_);
}

void YVLoginManager::setUserid(std::string userid)
{
    platform::storeLocked(mutex_, userid_, std::move(userid));
}

YVLoginManager::TopicMap YVLoginManager::topicMap() const
{
    return platform::copyLocked(mutex_, topicMap_);
}

void YVLoginManager::setTopicMap(TopicMap topics)
{
    platform::storeLocked(mutex_, topicMap_, std::move(topics));
}

void YVLoginManager::updateTopicMap(const std::function<void(TopicMap&)>& change)
{
    // Calling an empty std::function would throw, so it is ignored. Changing the map in place
    // avoids the lost updates that topicMap() followed by setTopicMap() could cause between two
    // threads.
    if (!change)
        return;
    std::lock_guard lock(mutex_);
    change(topicMap_);
}

void YVLoginManager::clear()
{
    // One lock for all the fields, so no other thread can write one of them halfway through.
    std::lock_guard lock(mutex_);
    cmsInfo_.clear();
    loginInfo_.clear();
    userid_.clear();
    topicMap_.clear();
}

void YVLoginManager::setPushCloser(std::function<void()> closer)
{
    std::lock_guard lock(mutex_);
    pushCloser_ = std::move(closer);
}

void YVLoginManager::logOut()
{
    std::function<void()> closer;
    {
        std::lock_guard lock(mutex_);
        // Copied so that it runs without the lock: a closer that calls a locking method of this
        // manager would otherwise deadlock.
        closer = pushCloser_;
    }
    if (closer)
        closer();
    else
        YVLogInfo(YVLogCategoryLogin, "no push connection to close");
    clear();
}
