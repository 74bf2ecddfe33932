#pragma once

#include "app/session/YVDriveTopic.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace platform {
template <typename T> class NoDestructor;
}

// What the login manager knows of the logged-in session that the server client needs: the upload-server
// information ("serverdomain", "serverport", ...), the login record ("cookie" present while logged in,
// "domain" the user's domain) and the user id. The login session writes them; readers get copies.
class YVLoginManager
{
public:
    using Dictionary = std::map<std::string, std::string>;

    static YVLoginManager& defaultManager();

    Dictionary cmsInfo() const;
    void setCmsInfo(Dictionary info);

    Dictionary loginInfo() const;
    void setLoginInfo(Dictionary info);

    std::string userid() const;
    void setUserid(std::string userid);

    // The push topics by topic name; the push connection fills it, the tree points team folders' topics
    // at their paths. `change` runs under the manager's lock and must not call back into the manager.
    using TopicMap = std::map<std::string, YVDriveTopic>;
    TopicMap topicMap() const;
    void setTopicMap(TopicMap topics);
    void updateTopicMap(const std::function<void(TopicMap&)>& change);

    // Forgets everything of the session (logout).
    void clear();
    // Logs out: closes the push connection (through the installed closer) and forgets the session.
    void logOut();
    void setPushCloser(std::function<void()> closer);

private:
    friend class platform::NoDestructor<YVLoginManager>;
    YVLoginManager() = default;

    mutable std::mutex mutex_;
    Dictionary cmsInfo_;
    Dictionary loginInfo_;
    std::string userid_;
    TopicMap topicMap_;
    std::function<void()> pushCloser_;
};
