#include "app/session/YVLoginManager.h"

YVLoginManager& YVLoginManager::defaultManager()
{
    static YVLoginManager manager;
    return manager;
}

YVLoginManager::Dictionary YVLoginManager::cmsInfo() const
{
    std::lock_guard lock(mutex_);
    return cmsInfo_;
}

void YVLoginManager::setCmsInfo(Dictionary info)
{
    std::lock_guard lock(mutex_);
    cmsInfo_ = std::move(info);
}

YVLoginManager::Dictionary YVLoginManager::loginInfo() const
{
    std::lock_guard lock(mutex_);
    return loginInfo_;
}

void YVLoginManager::setLoginInfo(Dictionary info)
{
    std::lock_guard lock(mutex_);
    loginInfo_ = std::move(info);
}

std::string YVLoginManager::userid() const
{
    std::lock_guard lock(mutex_);
    return userid_;
}

void YVLoginManager::setUserid(std::string userid)
{
    std::lock_guard lock(mutex_);
    userid_ = std::move(userid);
}

void YVLoginManager::clear()
{
    std::lock_guard lock(mutex_);
    cmsInfo_.clear();
    loginInfo_.clear();
    userid_.clear();
}
