/*
 * Fetches notices, decides which are unread and which may pop up, and starts the updater. An
 * answer is moved to the main queue, where each notice is checked against the read list, the
 * unread count is published, and the first update and first ordinary notice are picked out. A
 * timer repeats the request, and its update notice must pass the popup gate before a window
 * callback shows it. The read list lives in memory as one joined string and is written to the
 * preferences on each change; it should be loaded before the first answer is judged.
 */
#include "app/shell/YVNoticeManager.h"

#include "app/foundation/YVDevice.h"
#include "app/foundation/YVPreferences.h"
#include "app/logging/YVLog.h"
#include "app/rest/YVNetwork.h"
#include "app/rest/YVNetworkError.h"
#include "platform/core/MainQueue.h"
#include "platform/core/NoDestructor.h"
#include "platform/core/NotificationCenter.h"
#include "platform/time/Clock.h"

#include <unicode/coll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

namespace {

constexpr const char* kNoticeAppName = "gPemra_Drive";
constexpr const char* kReadListSeparator = "<>";
constexpr double kMillisPerDay = 24.0 * 3600.0 * 1000.0;

std::vector<std::string> splitText(const std::string& text, const std::string& separator)
{
    // The result has at least one part: empty text gives one empty part, and "a<><>b" gives "a",
    // "" and "b".
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto found = text.find(separator, start);
        if (found == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, found - start));
        start = found + separator.size();
    }
}

std::string joinText(const std::vector<std::string>& parts, const std::string& separator)
{
    std::string joined;
    for (const auto& part : parts) {
        // The address test adds the separator even while the joined text is still empty, so {"",
        // "a"} becomes "<>a" and splitting it again gives the same parts.
        if (!joined.empty() || &part != &parts.front())
            joined.append(separator);
        joined.append(part);
    }
    return joined;
}

double nowSeconds()
{
    return static_cast<double>(platform::Clock::shared().nowMillis()) / 1000.0;
}

// An end time as stored in the read list: the decimal text of the seconds, without fraction digits when whole.
std::string endTimeText(double seconds)
{
    // Whole seconds lose their fraction, so 1700000000.0 becomes "1700000000". The limit keeps the
    // cast within range. The text must come out the same each time, because read-list entries are
    // compared as strings.
    if (std::floor(seconds) == seconds && std::fabs(seconds) < 1e15)
        return std::to_string(static_cast<long long>(seconds));
    return YVNoticeModel::shortestNumberText(seconds);
}

// A read-list entry "<uuid>:<end>" whose end, read as seconds, has passed. Other shapes never end.
bool hasEnded(const std::string& entry, double now)
{
    const auto parts = splitText(entry, ":");
    if (parts.size() != 2)
        return false;
    try {
        std::size_t used = 0;
        // std::stod throws on text that starts with no number or is out of range; the catch below
        // then treats the entry as not ended, so it is kept.
        const double end = std::stod(parts[1], &used);
        return used > 0 && end < now;
    } catch (const std::exception&) {
        return false;
    }
}

void onMain(std::function<void()> block)
{
    platform::MainQueue::shared().post(std::move(block));
}

} // namespace

YVNoticeManager::YVNoticeManager() : alive_(std::make_shared<bool>(true)) {}

YVNoticeManager::~YVNoticeManager()
{
    // Stops the pending request; callbacks already under way find alive_ expired and return.
    if (requestTimer_)
        requestTimer_->cancel();
}

YVNoticeManager& YVNoticeManager::shareNoticeManager()
{
    // Lives for the process: the hourly timer may still fire while it ends.
    static platform::NoDestructor<YVNoticeManager> manager;
    return *manager;
}

std::string YVNoticeManager::appName()
{
    return kNoticeAppName;
}

void YVNoticeManager::setWindows(Windows windows)
{
    windows_ = std::move(windows);
}

void YVNoticeManager::setAppVersion(std::optional<std::string> version)
{
    appVersion_ = std::move(version);
}

std::string YVNoticeManager::appVersion() const
{
    // A version set through setAppVersion takes the place of the device's own answer.
    return appVersion_ ? *appVersion_ : YVDevice::sharedDevice().appVersion();
}

bool YVNoticeManager::isVersionLower(const std::string& version, const std::string& other)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    // Without a collator the comparison falls back to plain text order, which puts "1.10" before
    // "1.9".
    if (U_FAILURE(status) || !collator)
        return version < other;
    // Runs of digits are compared by value, so "1.9.0" is lower than "1.10.0". Equal versions are
    // not lower.
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    // Secondary strength: letters differ by themselves and accents, never by case.
    collator->setStrength(icu::Collator::SECONDARY);
    // ICU calls do nothing once status holds an error, so the one check after this call also
    // covers the attribute set above.
    const auto order = collator->compareUTF8(version, other, status);
    if (U_FAILURE(status))
        return version < other;
    return order == UCOL_LESS;
}

bool YVNoticeManager::isTimeInSameDay(double millis, double otherMillis)
{
    // Days are counted from the epoch in UTC, not in local time: 86399999 falls on day 0 and
    // 86400000 on day 1.
    return static_cast<long long>(millis / kMillisPerDay) == static_cast<long long>(otherMillis / kMillisPerDay);
}

// ---- Requests ---------------------------------------------------------------------------------------------

void YVNoticeManager::getNoticeInfoWithLoginState(std::int64_t loginState, Completion completion)
{
    auto& device = YVDevice::sharedDevice();
    const std::string guid = YVDevice::generateNewGuid();
    // The answer may outlive the manager, so it holds a weak pointer and tests it on the main
    // queue, right before the members are used. The failure path uses no member and needs no such
    // test.
    std::weak_ptr<bool> alive = alive_;
    YVNetwork::getNoticeListWithIsLogin(
        loginState != 0, appName(), device.systemVersion(), appVersion(), device.systemLanguage(), guid,
        YVPreferences::getDomainID().value_or(""),
        [this, alive, loginState, completion](const std::vector<YVNoticeModel>& notices) {
            onMain([this, alive, loginState, notices, completion] {
                if (alive.lock())
                    handleAnswer(loginState, notices, completion);
            });
        },
        [guid, completion](const YVNetworkError& error) {
            YVLogError(YVLogCategoryNotice, "Get notice failed: {}:{}\nErrorInfo: {}", "x-request-id", guid,
                       error.description());
            if (completion)
                onMain([completion] { completion(std::nullopt); });
        });
}

void YVNoticeManager::handleAnswer(std::int64_t loginState, std::vector<YVNoticeModel> notices,
                                   const Completion& completion)
{
    // An empty answer reaches the caller as nothing, just as a failed request does, and leaves the
    // unread count as it was.
    if (notices.empty()) {
        YVLogInfo(YVLogCategoryNotice, "Notice Response, Empty Notice List");
        if (completion)
            completion(std::nullopt);
        return;
    }
    std::int64_t unread = 0;
    std::optional<YVNoticeModel> firstUpdate;
    std::optional<YVNoticeModel> firstOther;
    for (auto& notice : notices) {
        // Marked before the copies below are taken, so firstUpdate and firstOther carry the right
        // flag too.
        notice.setIsNewNotice(!isReadNotice(notice));
        if (notice.isNewNotice())
            ++unread;
        if (notice.isUpdateNotice()) {
            if (!firstUpdate)
                firstUpdate = notice;
        } else if (!firstOther) {
            firstOther = notice;
        }
    }
    // Set before the detail may open: if that marks the notice read, addReadNotice takes one off
    // this count, and setting it afterwards would undo that.
    setUnReadNoticeCount(unread);
    auto update = applicableUpdate(firstUpdate);
    if (firstOther)
        showNoticeDetailPopIfNeededWithLoginState(loginState, *firstOther);
    // Comes last because it moves the notices away. The flags in the list are those from before
    // the detail was shown.
    if (completion)
        completion(YVNoticeInfo{std::move(notices), std::move(update)});
}

// Only the first update notice of an answer counts, and only when it names a newer version.
std::optional<YVNoticeModel> YVNoticeManager::applicableUpdate(const std::optional<YVNoticeModel>& first) const
{
    if (!first)
        return std::nullopt;
    const std::string title = first->title().value_or("");
    const std::string version = first->updateVersion().value_or("");
    // A missing version counts as empty text, and no version sorts below that, so such a notice
    // does not apply.
    if (isVersionLower(appVersion(), version)) {
        YVLogInfo(YVLogCategoryNotice, "A new update notice received, noticeTitle: {}, updateVersion: {}", title,
                  version);
        return first;
    }
    YVLogInfo(YVLogCategoryNotice,
              "The latest update version is lower than the current version, noticeTitle: {}, updateVersion: {}", title,
              version);
    return std::nullopt;
}

void YVNoticeManager::getUpdateNoticeBeforeLogin(std::function<void(std::optional<YVNoticeModel>)> answer)
{
    // State 0 asks as not logged in, and the caller gets just the update notice out of the answer.
    getNoticeInfoWithLoginState(0, [answer = std::move(answer)](const std::optional<YVNoticeInfo>& info) {
        if (answer)
            answer(info ? info->firstUpdateNotice : std::nullopt);
    });
}

void YVNoticeManager::requestNoticeList()
{
    const std::int64_t state = windows_.loginState ? windows_.loginState() : 0;
    getNoticeInfoWithLoginState(state, [this](const std::optional<YVNoticeInfo>& info) {
        const auto notice = info ? info->firstUpdateNotice : std::nullopt;
        // The gate returns false for a missing notice, which is what allows the dereferences
        // below.
        if (!shouldShowNoticePop(notice))
            return;
        if (windows_.showNoticePopup)
            windows_.showNoticePopup(*notice);
        if (notice->forceUpdate() && windows_.updateForceUpdateState)
            windows_.updateForceUpdateState();
        // Reached after the gate has let the notice through, so an answer that shows no popup
        // leaves the earlier value in place.
        isForceUpdate_ = notice->forceUpdate();
    });
}

void YVNoticeManager::startRequestTimer()
{
    // Further calls change nothing. The first request comes after one full interval, not at the
    // start.
    if (requestTimer_)
        return;
    scheduleNextRequest();
}

void YVNoticeManager::scheduleNextRequest()
{
    std::weak_ptr<bool> alive = alive_;
    // Each firing arranges the next one. The callback moves to the main queue before it touches
    // any state, and alive is tested again there because the manager may go away between the two
    // steps.
    requestTimer_ = platform::Clock::shared().schedule(std::chrono::seconds(kRequestInterval), [this, alive] {
        if (!alive.lock())
            return;
        onMain([this, alive] {
            if (!alive.lock())
                return;
            scheduleNextRequest();
            requestNoticeList();
        });
    });
}

// ---- Popup gate ------------------------------------------------------------------------------------------

bool YVNoticeManager::shouldShowNoticePop(const std::optional<YVNoticeModel>& notice)
{
    if (!notice)
        return false;
    // Until a popup time above 0 is recorded, the same-day check is skipped.
    if (lastUpdateNoticePopupTime_ > 0) {
        // The day is judged by the server's time in the notice, not by this machine's clock. On
        // the same day only a notice that was already displayed is held back; a different one goes
        // on to the checks below.
        if (isTimeInSameDay(lastUpdateNoticePopupTime_, notice->curServerTime())) {
            if (updateNoticeWasDisplayed(*notice)) {
                YVLogInfo(YVLogCategoryNotice, "updateNoticePopup was displayed, noticeTitle: {}, updateVersion: {}",
                          notice->title().value_or(""), notice->updateVersion().value_or(""));
                return false;
            }
        } else {
            // The recorded popups belong to another day, so they are forgotten and the same notice
            // may show again.
            clearNoticePopupShowedInfo();
        }
    }
    // A forced update passes even with popup type None, but the same-day check above comes first,
    // so it too is held back once it has been displayed that day.
    if (notice->forceUpdate())
        return true;
    if (notice->popupType() != YVNoticePopupType::None)
        return true;
    YVLogInfo(YVLogCategoryNotice, "noticePopupTypeNone, not show notice popup at this time");
    return false;
}

void YVNoticeManager::showNoticeDetailPopIfNeededWithLoginState(std::int64_t loginState, const YVNoticeModel& notice)
{
    if (isReadNotice(notice))
        return;
    // Popup asks in any login state, PopupSecond in state 1 alone. A request with state 2, as the
    // notice list makes, therefore opens no detail for a PopupSecond notice.
    const bool asks = notice.popupType() == YVNoticePopupType::Popup ||
                      (notice.popupType() == YVNoticePopupType::PopupSecond && loginState == 1);
    if (asks && windows_.showNoticeDetail)
        windows_.showNoticeDetail(notice);
}

void YVNoticeManager::addNoticePopupShowedInfo(const std::string& readId)
{
    // The add, the clear and the lookup hold this lock while they use the list, and any new access
    // has to do the same.
    std::lock_guard lock(popupMutex_);
    noticePopupShowedList_.push_back(readId);
}

void YVNoticeManager::clearNoticePopupShowedInfo()
{
    std::lock_guard lock(popupMutex_);
    noticePopupShowedList_.clear();
}

bool YVNoticeManager::updateNoticeWasDisplayed(const YVNoticeModel& notice)
{
    std::lock_guard lock(popupMutex_);
    // Entries are matched against readId(), so that is the value addNoticePopupShowedInfo must be
    // given.
    return std::find(noticePopupShowedList_.begin(), noticePopupShowedList_.end(), notice.readId()) !=
           noticePopupShowedList_.end();
}

void YVNoticeManager::setLastUpdateNoticePopupTime(double serverMillis)
{
    // Must be in server milliseconds, since the gate compares it with the notice's
    // curServerTime().
    lastUpdateNoticePopupTime_ = serverMillis;
}

// ---- Read list -------------------------------------------------------------------------------------------

std::string YVNoticeManager::noticeStrFromNotice(const YVNoticeModel& notice)
{
    return notice.noticeUuid() + ":" + endTimeText(notice.endTime());
}

std::optional<std::string> YVNoticeManager::getNoticeList() const
{
    const auto user = YVPreferences::getUserNoticeList();
    const auto common = YVPreferences::getCommonNoticeList();
    // The user's entries come before the common ones when both exist; with one side missing or
    // empty no separator is added, so no empty entry arises from the join.
    if (common && !common->empty()) {
        if (!user || user->empty())
            return common;
        return *user + kReadListSeparator + *common;
    }
    return user;
}

void YVNoticeManager::saveNoticeListStr(const std::string& list)
{
    // Updated before the notification goes out, so an observer that asks about a notice gets the
    // new answer. Without a last user name the list goes to the common store, otherwise to the
    // user's.
    readNoticeList_ = list;
    platform::NotificationCenter::defaultCenter().post(kReadNoticeListChanged);
    if (YVPreferences::lastUsername().empty())
        YVPreferences::saveCommonNoticeList(list);
    else
        YVPreferences::saveUserNoticeList(list);
}

void YVNoticeManager::loadReadNoticeList()
{
    const auto stored = getNoticeList();
    // Nothing stored clears the list in memory without a notification or a write.
    if (!stored || stored->empty()) {
        readNoticeList_.clear();
        return;
    }
    const double now = nowSeconds();
    std::vector<std::string> kept;
    for (auto& entry : splitText(*stored, kReadListSeparator))
        if (!hasEnded(entry, now))
            kept.push_back(std::move(entry));
    saveNoticeListStr(joinText(kept, kReadListSeparator));
}

bool YVNoticeManager::isExpiredNotice(const YVNoticeModel& notice) const
{
    return nowSeconds() > notice.endTime();
}

bool YVNoticeManager::isLowVersionNotice(const YVNoticeModel& notice) const
{
    // With version 3.2.0 running, updates to 3.1.9 or 3.2.0 are low, while one to 3.10.0 is not.
    return notice.isUpdateNotice() && !isVersionLower(appVersion(), notice.updateVersion().value_or(""));
}

// Entries are compared whole: "ab:1" is not read because "cab:12" is.
bool YVNoticeManager::isReadNotice(const YVNoticeModel& notice) const
{
    // Both cases count as read without an entry in the list, so they add nothing to the unread
    // count or to the preferences.
    if (isLowVersionNotice(notice) || isExpiredNotice(notice))
        return true;
    if (readNoticeList_.empty())
        return false;
    const auto entries = splitText(readNoticeList_, kReadListSeparator);
    // The entry holds the end time as well as the uuid, so a notice whose end time has changed
    // counts as unread again.
    return std::find(entries.begin(), entries.end(), noticeStrFromNotice(notice)) != entries.end();
}

void YVNoticeManager::addReadNotice(const YVNoticeModel& notice)
{
    // Keeps a second call for the same notice from adding another entry and from lowering the
    // count twice.
    if (isReadNotice(notice))
        return;
    std::string list = readNoticeList_;
    if (!list.empty())
        list.append(kReadListSeparator);
    list.append(noticeStrFromNotice(notice));
    saveNoticeListStr(list);
    setUnReadNoticeCount(unReadNoticeCount_ - 1);
}

void YVNoticeManager::setUnReadNoticeCount(std::int64_t count)
{
    unReadNoticeCount_ = count;
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(kUnReadNoticeCountChanged);
    // The badge value is true from one unread notice upwards. Both notifications go out on every
    // call, even when the count has not changed.
    center.post(kBadgeStatusChangedNotification, {{"object", count >= 1}});
}

// ---- Update ----------------------------------------------------------------------------------------------

void YVNoticeManager::downLoadAndInstall(const std::optional<YVNoticeModel>& notice)
{
    if (!notice)
        return;
    // With an updater already open nothing happens, and sync is not stopped either.
    if (windows_.isUpdaterOpen && windows_.isUpdaterOpen())
        return;
    // Sync is told to stop before the updater opens, so the order of these two calls matters.
    if (windows_.stopSyncTask)
        windows_.stopSyncTask();
    if (windows_.openUpdater)
        windows_.openUpdater(notice->downloadLinkUrl().value_or(""), notice->downloadLinkUrlBackup().value_or(""));
}
