#pragma once

#include "app/engine/seam/YVUserNotificationManager.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Clock;
class DispatchQueue;
class ScheduledCall;
class UserNotifier;
} // namespace platform

// The program's user-notification gateway over the desktop's notification service: plain notices (gone
// again 6 s later when asked), notices with two buttons ("normal" opens the application, "action" is the
// destructive choice) that are tracked and closed about 6 s after they were shown, and lock and unlock
// notices collected into bursts: once a second passes without a new one, the first is posted with the
// number of the others. A server without actions gets the same notices without buttons. Clicks on a
// tracked notice reach the delegate, and the notice is closed. Logout closes every tracked notice.
//
// Any thread: bus calls run in turn on the gateway's queue, timers on the injected clock; the waiting
// notices, the tracked ones and the burst flag sit under one mutex.
class YVUserNotificationGateway final : public YVUserNotificationManager
{
public:
    static constexpr std::chrono::seconds kAutoDisappearDelay{6};
    static constexpr std::chrono::seconds kBurstQuiet{1};
    // The width offered to a notice's text, in the measure's units.
    static constexpr double kInfotextWidth = 226;
    static constexpr const char* kActionNormal = "normal";
    static constexpr const char* kActionAction = "action";

    using Measure = std::function<double(const std::string&)>;

    struct Settings
    {
        // Empty: the session bus of the environment.
        std::string busAddress;
        std::chrono::milliseconds callTimeout{2000};
        // Null: the shared clock.
        platform::Clock* clock = nullptr;
    };

    explicit YVUserNotificationGateway(Settings settings);
    ~YVUserNotificationGateway() override;

    void deliverMessageWithTitle(const std::optional<std::string>& title, const std::string& infoText,
                                 bool autoDisappear) override;
    // A notice with two buttons; `tracked` ones are closed about 6 s after they were shown.
    void deliverMessageWithTitle(const std::string& title, const std::string& subTitle, const std::string& infoText,
                                 const std::string& actionButton, const std::string& otherButton, bool tracked);
    // A notice the caller takes away by the returned handle (the desktop's id is known only once sent).
    std::optional<std::uint32_t> deliverRemovableMessageWithTitle(const std::string& title,
                                                                  const std::string& infoText) override;
    void removeDeliveredNotification(std::uint32_t handle) override;
    bool sendUserNotification(const YVCacheUserNotificationObject& notice) override;
    void setDelegate(YVUserNotificationActionDelegate* delegate) override { delegate_.store(delegate); }
    // Logout: every tracked notice is closed, waiting lock notices are dropped.
    void clearAllUserNotification() override;

    double getStringWidth(const std::string& text) const override;
    double infotextOfUserNotificationAlertWidth() const override { return kInfotextWidth; }
    // The windows measure in their font; until then one unit per character.
    void setMeasure(Measure measure);

    // `part` of the text shortened until the text fits `limit`: its first 75 % kept, again while too wide,
    // then "...". Unchanged when the limit is not positive, the part is not in the text, or the text
    // around the part leaves no room.
    static std::string shortened(const std::string& text, const std::string& part, double limit,
                                 const Measure& measure);

    // Returns once every bus call queued so far ran; NO when not within `bound`.
    bool flush(std::chrono::nanoseconds bound) const;

private:
    struct Tracked
    {
        std::uint32_t id = 0;
        std::shared_ptr<platform::ScheduledCall> removal;
    };

    void checkBurst(std::uint64_t generation);
    void postLockNotice(const YVCacheUserNotificationObject& first, std::size_t count);
    void track(std::uint32_t id);
    void actionInvoked(std::uint32_t id, const std::string& key);
    void forget(std::uint32_t id);

    platform::Clock& clock_;
    std::shared_ptr<platform::UserNotifier> notifier_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    std::atomic<YVUserNotificationActionDelegate*> delegate_{nullptr};
    // Set first when the gateway goes: late signals are ignored.
    std::atomic<bool> closing_{false};
    std::optional<bool> hasActions_;

    mutable std::mutex mutex_;
    Measure measure_;
    std::vector<YVCacheUserNotificationObject> mFileLockNotiAry_;
    // One burst timer at a time: set while a check is scheduled; the generation names the one that counts.
    bool isAlive_ = false;
    std::uint64_t burstGeneration_ = 0;
    std::shared_ptr<platform::ScheduledCall> burstCheck_;
    std::vector<Tracked> didShowedNotificationAry_;
    // Removable notices: handle to the desktop's id, touched only on the queue.
    std::atomic<std::uint32_t> nextRemovable_{1};
    std::shared_ptr<std::map<std::uint32_t, std::uint32_t>> removableIds_ =
        std::make_shared<std::map<std::uint32_t, std::uint32_t>>();
};
