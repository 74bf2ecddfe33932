#pragma once

// The service notices of this application: asked for at launch, after a sign-on login, every hour, on a push
// message and by the notice list. From each answer the manager marks which notices are new, keeps the unread
// count for the status menu's badge, picks the update notice that applies to the running version, decides
// whether the update popup may show, pops up an unread notice's detail when the notice asks for it, and starts
// an update. The read list ("<uuid>:<end time>" entries joined by "<>") lives in YVPreferences' two stores.
//
// Threads: answers arrive on the network's queue and are handled on the main queue, so the read list, the
// unread count and the popup state are the main thread's; only the popup-shown list is also read elsewhere
// and sits behind a mutex. The windows are reached through `Windows`, which the GUI program installs.

#include "app/shell/YVNoticeInfo.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class ScheduledCall;
}

class YVNoticeManager
{
public:
    using Completion = std::function<void(const std::optional<YVNoticeInfo>&)>;

    // What the manager asks of the windows and of the program; each may be empty.
    struct Windows
    {
        // Opens the update popup (one per type) and hands it the notice.
        std::function<void(const YVNoticeModel&)> showNoticePopup;
        // The status menu's state while a forced update is shown.
        std::function<void()> updateForceUpdateState;
        // The detail window for the notice, without a reference window or update buttons, in front.
        std::function<void(const YVNoticeModel&)> showNoticeDetail;
        // Whether an update window is open.
        std::function<bool()> isUpdaterOpen;
        // Opens the update window with the package link and its backup.
        std::function<void(const std::string& link, const std::string& backupLink)> openUpdater;
        std::function<void()> stopSyncTask;
        // The login session's state (0, or 2 while logged in).
        std::function<std::int64_t()> loginState;
    };

    static constexpr const char* kBadgeStatusChangedNotification = "YVNBadgeStatusChangedNotification";
    static constexpr const char* kReadNoticeListChanged = "kReadNoticelist";
    static constexpr const char* kUnReadNoticeCountChanged = "kUnReadNoticeCount";
    static constexpr std::int64_t kRequestInterval = 3600;

    YVNoticeManager();
    ~YVNoticeManager();
    YVNoticeManager(const YVNoticeManager&) = delete;
    YVNoticeManager& operator=(const YVNoticeManager&) = delete;

    static YVNoticeManager& shareNoticeManager();
    // The fixed application name the notice service knows.
    static std::string appName();

    void setWindows(Windows windows);
    // The running version compared with update notices; the device's "short.build" unless set.
    void setAppVersion(std::optional<std::string> version);
    std::string appVersion() const;

    // Requests (main thread). The completion runs on the main queue after the answer was handled; nothing
    // when the request failed or the list was empty.
    void getNoticeInfoWithLoginState(std::int64_t loginState, Completion completion);
    // The launch's check: the update notice that applies, or none. The caller bounds the wait.
    void getUpdateNoticeBeforeLogin(std::function<void(std::optional<YVNoticeModel>)> answer);
    void requestNoticeList();
    // A repeating request every hour on the shared clock, the first an hour from now; started once.
    void startRequestTimer();

    // The popup gate and its bookkeeping.
    bool shouldShowNoticePop(const std::optional<YVNoticeModel>& notice);
    void showNoticeDetailPopIfNeededWithLoginState(std::int64_t loginState, const YVNoticeModel& notice);
    void addNoticePopupShowedInfo(const std::string& readId);
    void clearNoticePopupShowedInfo();
    bool updateNoticeWasDisplayed(const YVNoticeModel& notice);
    void setLastUpdateNoticePopupTime(double serverMillis);
    double lastUpdateNoticePopupTime() const { return lastUpdateNoticePopupTime_; }
    static bool isTimeInSameDay(double millis, double otherMillis);

    // The read list.
    void loadReadNoticeList();
    bool isReadNotice(const YVNoticeModel& notice) const;
    void addReadNotice(const YVNoticeModel& notice);
    bool isExpiredNotice(const YVNoticeModel& notice) const;
    bool isLowVersionNotice(const YVNoticeModel& notice) const;
    static std::string noticeStrFromNotice(const YVNoticeModel& notice);
    std::optional<std::string> getNoticeList() const;
    void saveNoticeListStr(const std::string& list);
    const std::string& readNoticeList() const { return readNoticeList_; }

    void setUnReadNoticeCount(std::int64_t count);
    std::int64_t unReadNoticeCount() const { return unReadNoticeCount_; }

    // Opens the update window for the notice's package, unless one is open.
    void downLoadAndInstall(const std::optional<YVNoticeModel>& notice);
    bool isForceUpdateOn() const { return isForceUpdate_; }
    void setIsForceUpdate(bool forced) { isForceUpdate_ = forced; }

    // Version texts compared with numbers by value and letters without case: true when `version` comes
    // before `other`.
    static bool isVersionLower(const std::string& version, const std::string& other);

private:
    void handleAnswer(std::int64_t loginState, std::vector<YVNoticeModel> notices, const Completion& completion);
    std::optional<YVNoticeModel> applicableUpdate(const std::optional<YVNoticeModel>& first) const;
    void scheduleNextRequest();

    Windows windows_;
    std::optional<std::string> appVersion_;
    bool isForceUpdate_ = false;
    double lastUpdateNoticePopupTime_ = 0;
    mutable std::mutex popupMutex_;
    std::vector<std::string> noticePopupShowedList_;
    std::string readNoticeList_;
    std::int64_t unReadNoticeCount_ = 0;
    std::shared_ptr<platform::ScheduledCall> requestTimer_;
    std::shared_ptr<bool> alive_;
};
