#pragma once

// The facts of the logged-in user that other parts need without asking the server: the user's own
// resource location and storage kind, the user index and the service switches of the account. The
// login session fills them after login and clears the login-dependent ones when the session ends.
//
// Thread-safe: the login path writes, every other thread reads; each field is read and written whole.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
template <typename T> class NoDestructor;
}

class YVUserInfo
{
public:
    // The storage kind that marks cloud storage.
    static constexpr const char* kCloudStorageType = "cloud";

    // The shared instance: every flag NO, numbers 0, texts missing.
    static YVUserInfo& singleUserInfo();

    YVUserInfo(const YVUserInfo&) = delete;
    YVUserInfo& operator=(const YVUserInfo&) = delete;

    bool isUserivatefolder() const { return isUserivatefolder_.load(); }
    void setIsUserivatefolder(bool value) { isUserivatefolder_.store(value); }
    bool isSupportSendMail() const { return isSupportSendMail_.load(); }
    void setIsSupportSendMail(bool value) { isSupportSendMail_.store(value); }
    bool isSupportVerBack() const { return isSupportVerBack_.load(); }
    void setIsSupportVerBack(bool value) { isSupportVerBack_.store(value); }
    bool isSupportAutoLogin() const { return isSupportAutoLogin_.load(); }
    void setIsSupportAutoLogin(bool value) { isSupportAutoLogin_.store(value); }
    // Resource location number of the user's own storage.
    std::int64_t resourcelocation() const { return resourcelocation_.load(); }
    void setResourcelocation(std::int64_t value) { resourcelocation_.store(value); }
    // The user's index, sent as the request parameter "useridx".
    std::optional<std::string> useridx() const;
    void setUseridx(std::optional<std::string> value);
    // The user's storage kind.
    std::optional<std::string> storageType() const;
    void setStorageType(std::optional<std::string> value);

    // The location of a former sync root that is to be removed (the user moved the sync root away);
    // none when there is none. Kept for this run of the application only.
    std::optional<std::string> removeURL() const;
    void setRemoveURL(std::optional<std::string> value);

    // YES when the storage kind is "cloud".
    bool isCloudStorage() const;

    // Forgets the facts of the session that ended: the three service flags become NO, the resource
    // location 0 and the user index the empty text. The automatic-login permission and the storage kind
    // stay until the next login sets them.
    void clearCache();

private:
    friend class platform::NoDestructor<YVUserInfo>;
    YVUserInfo() = default;

    std::atomic<bool> isUserivatefolder_{false};
    std::atomic<bool> isSupportSendMail_{false};
    std::atomic<bool> isSupportVerBack_{false};
    std::atomic<bool> isSupportAutoLogin_{false};
    std::atomic<std::int64_t> resourcelocation_{0};
    mutable std::mutex mutex_;
    std::optional<std::string> useridx_;
    std::optional<std::string> storageType_;
    std::optional<std::string> removeURL_;
};
