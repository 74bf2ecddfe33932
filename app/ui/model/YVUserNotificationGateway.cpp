/*
 * Turns calls from any thread into blocks on one queue, where the notifier is spoken to, so a
 * caller returns without waiting for its notice to be shown. A lock notice travels from
 * sendUserNotification through a timer to checkBurst, postLockNotice and the button form of
 * deliverMessageWithTitle, which hands the desktop's id to track. From then on a click, the
 * desktop's close signal, the six-second timer or a logout ends the tracking. The mutex guards
 * what those threads share, while hasActions_ and the map of removable ids are touched only in
 * queued blocks.
 */
#include "app/ui/model/YVUserNotificationGateway.h"

#include "app/foundation/YVDevice.h"
#include "app/logging/YVLog.h"
#include "app/ui/model/YVUIText.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notifications/UserNotifier.h"
#include "platform/time/Clock.h"

#include <algorithm>

namespace {

constexpr const char* kActionsCapability = "actions";
constexpr const char* kOmission = "...";

double characterWidth(const std::string& text)
{
    return static_cast<double>(YVUserNotificationManager::characterCount(text));
}

// The first `keep` code points of a UTF-8 text.
std::string firstCharacters(const std::string& text, std::size_t keep)
{
    std::size_t at = 0;
    for (std::size_t kept = 0; at < text.size() && kept < keep; ++kept) {
        ++at;
        // Bytes of the form 10xxxxxx continue a code point and go with its first byte, so a cut
        // never splits a character: "é" is C3 A9, and A9 & C0 gives 80.
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
    }
    return text.substr(0, at);
}

} // namespace

YVUserNotificationGateway::YVUserNotificationGateway(Settings settings)
    : clock_(settings.clock ? *settings.clock : platform::Clock::shared()),
      queue_(platform::DispatchQueue::create("com.yorvi.usernotifications")), measure_(characterWidth)
{
    notifier_ = std::make_shared<platform::UserNotifier>(platform::UserNotifier::Settings{
        YVDevice::sharedDevice().localizedProductName(), std::move(settings.busAddress), settings.callTimeout,
        [](const std::string& line) { YVLogWarn(YVLogCategoryNotice, "{}", line); }});
    // The signals come on the bus's thread; what they do goes to the queue, in turn with the calls.
    notifier_->listen(
        [this](std::uint32_t id, const std::string& key) {
            // actionInvoked makes a bus call, so the click is handed to the queue instead of being
            // answered on the bus's thread.
            if (!closing_.load())
                queue_->async([this, id, key] { actionInvoked(id, key); });
        },
        [this](std::uint32_t id, std::uint32_t) { forget(id); });
}

YVUserNotificationGateway::~YVUserNotificationGateway()
{
    closing_ = true;
    {
        std::lock_guard lock(mutex_);
        if (burstCheck_)
            burstCheck_->cancel();
        for (auto& tracked : didShowedNotificationAry_) {
            if (tracked.removal)
                tracked.removal->cancel();
        }
    }
    // The empty block runs after the blocks queued before it, which may still use this gateway;
    // the wait ends after five seconds at the latest.
    queue_->sync([] {}, std::chrono::seconds(5));
    // No signal reaches the gateway once the notifier is gone.
    notifier_.reset();
}

void YVUserNotificationGateway::deliverMessageWithTitle(const std::optional<std::string>& title,
                                                        const std::string& infoText, bool autoDisappear)
{
    // Only a missing title is replaced by the product name; an empty one is sent as it is.
    const std::string summary = title.value_or(YVDevice::sharedDevice().localizedProductName());
    queue_->async([this, summary, infoText, autoDisappear] {
        const auto id = notifier_->notify(summary, infoText, !autoDisappear);
        // The removal holds the notifier and the queue, never the gateway: it may come after the gateway is gone.
        if (id && autoDisappear) {
            // Without an id there is nothing to close later. The timer only queues the close,
            // which keeps bus calls off the clock's thread.
            clock_.schedule(kAutoDisappearDelay, [queue = queue_, notifier = notifier_, id] {
                queue->async([notifier, id] { notifier->close(*id); });
            });
        }
    });
}

std::optional<std::uint32_t> YVUserNotificationGateway::deliverRemovableMessageWithTitle(const std::string& title,
                                                                                         const std::string& infoText)
{
    // The handle is given out before the notice is sent. Sending and removing share one queue, so
    // a removal asked for right after this call still finds the id. If the send yields no id, the
    // handle stays out of the map and its removal does nothing.
    const std::uint32_t handle = nextRemovable_++;
    queue_->async([notifier = notifier_, ids = removableIds_, handle, title, infoText] {
        if (const auto id = notifier->notify(title, infoText, true))
            (*ids)[handle] = *id;
    });
    return handle;
}

void YVUserNotificationGateway::removeDeliveredNotification(std::uint32_t handle)
{
    queue_->async([notifier = notifier_, ids = removableIds_, handle] {
        const auto found = ids->find(handle);
        if (found == ids->end())
            return;
        notifier->close(found->second);
        // With the entry gone, a second removal by the same handle does nothing.
        ids->erase(found);
    });
}

void YVUserNotificationGateway::deliverMessageWithTitle(const std::string& title, const std::string& subTitle,
                                                        const std::string& infoText, const std::string& actionButton,
                                                        const std::string& otherButton, bool tracked)
{
    // The desktop's notices have no subtitle: it is the body's first line.
    const std::string body = subTitle.empty() ? infoText : subTitle + "\n" + infoText;
    queue_->async([this, title, body, actionButton, otherButton, tracked] {
        // The server is asked once, at the first notice with buttons, and the answer is kept for
        // the gateway's life. Only this queued block uses hasActions_, hence no lock.
        if (!hasActions_) {
            const auto offered = notifier_->capabilities();
            hasActions_ = std::find(offered.begin(), offered.end(), kActionsCapability) != offered.end();
        }
        std::vector<std::string> actions;
        // Keys and labels alternate, as the desktop notification specification has it; "default"
        // is the key of a click on the notice itself. Such a click reaches the delegate like
        // "normal", since actionInvoked compares only with kActionAction.
        if (*hasActions_)
            actions = {"default", "", kActionNormal, actionButton, kActionAction, otherButton};
        const auto id = notifier_->notify(title, body, false, actions);
        if (id && tracked)
            track(*id);
    });
}

void YVUserNotificationGateway::track(std::uint32_t id)
{
    auto removal = clock_.schedule(kAutoDisappearDelay, [this, id] {
        // Forgotten first and closed in turn on the queue: a click that arrives between the two
        // finds no entry and is not reported.
        forget(id);
        queue_->async([this, id] { notifier_->close(id); });
    });
    std::lock_guard lock(mutex_);
    didShowedNotificationAry_.push_back({id, std::move(removal)});
}

// Called from the bus's thread, the clock and the queue, possibly twice for one id; an id that is
// not in the list changes nothing.
void YVUserNotificationGateway::forget(std::uint32_t id)
{
    std::lock_guard lock(mutex_);
    std::erase_if(didShowedNotificationAry_, [id](const Tracked& tracked) { return tracked.id == id; });
}

void YVUserNotificationGateway::actionInvoked(std::uint32_t id, const std::string& key)
{
    bool known = false;
    {
        std::lock_guard lock(mutex_);
        for (auto& tracked : didShowedNotificationAry_) {
            if (tracked.id == id) {
                known = true;
                if (tracked.removal)
                    tracked.removal->cancel();
            }
        }
    }
    // Notices posted with `tracked` false, and those already expired or cleared, end here: no
    // delegate call and no close.
    if (!known)
        return;
    // The mutex is released by now. It is not recursive, so a delegate that calls
    // clearAllUserNotification from here would otherwise block itself.
    if (auto* delegate = delegate_.load())
        delegate->didReceiveButtonClickAction(key == kActionAction);
    // The click is answered: the notice goes.
    forget(id);
    notifier_->close(id);
}

bool YVUserNotificationGateway::sendUserNotification(const YVCacheUserNotificationObject& notice)
{
    std::lock_guard lock(mutex_);
    mFileLockNotiAry_.push_back(notice);
    // Each notice moves the burst's end a quiet second later; one check is due at a time.
    if (burstCheck_)
        burstCheck_->cancel();
    isAlive_ = true;
    // Notices at 0.0, 0.4 and 0.9 s move the check to 1.9 s. A check that has already started when
    // it is cancelled carries an older number and is turned away in checkBurst. Notices that keep
    // coming less than a second apart keep putting the post off.
    const auto generation = ++burstGeneration_;
    burstCheck_ = clock_.schedule(kBurstQuiet, [this, generation] { checkBurst(generation); });
    return true;
}

// A second passed without a new notice: the first one is posted with the number of all.
void YVUserNotificationGateway::checkBurst(std::uint64_t generation)
{
    // What the post needs is copied out under the lock and used after it, because postLockNotice
    // takes the same mutex to read the measure.
    std::optional<YVCacheUserNotificationObject> first;
    std::size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        // A check overtaken by a later notice or by a logout does nothing.
        if (!isAlive_ || generation != burstGeneration_)
            return;
        count = mFileLockNotiAry_.size();
        if (count > 0)
            first = mFileLockNotiAry_.front();
        mFileLockNotiAry_.clear();
        isAlive_ = false;
        burstCheck_.reset();
    }
    if (first)
        postLockNotice(*first, count);
}

void YVUserNotificationGateway::postLockNotice(const YVCacheUserNotificationObject& first, std::size_t count)
{
    // The first notice decides the wording for the whole burst; with a type that is neither locked
    // nor unlocked, nothing is posted.
    const bool locked = first.locktype == YVCacheUserNotificationObject::kLocked;
    if (!locked && first.locktype != YVCacheUserNotificationObject::kUnlocked)
        return;
    const bool many = count > 1;
    const auto title =
        YVUIText::text(locked ? (many ? "noti_lock_s" : "noti_lock") : (many ? "noti_unlock_s" : "noti_unlock"));
    const auto subTitle = YVUIText::format("noti_lock_user", first.handleByUserName);
    std::string text;
    if (many) {
        // The first file is named and the rest are counted: a burst of 5 gives its name and "4".
        text =
            YVUIText::format("noti_lock_file_s", std::vector<std::string>{first.fileName, std::to_string(count - 1)});
        // Copied so that the measuring runs without the mutex.
        Measure measure;
        {
            std::lock_guard lock(mutex_);
            measure = measure_;
        }
        // A width of exactly 226 is shortened too. Only the file name is cut, so the number of the
        // others stays readable.
        if (measure(text) >= kInfotextWidth)
            text = shortened(text, first.fileName, kInfotextWidth, measure);
    } else {
        text = YVUIText::format("noti_lock_file", first.fileName);
    }
    deliverMessageWithTitle(title, subTitle, text, YVUIText::text("noti_lock_close"),
                            YVUIText::text("noti_lock_notioff"), true);
}

void YVUserNotificationGateway::clearAllUserNotification()
{
    std::vector<Tracked> shown;
    {
        std::lock_guard lock(mutex_);
        // Taken out of the list before they are closed, so a click that arrives meanwhile is no
        // longer known and does not reach the delegate.
        shown.swap(didShowedNotificationAry_);
        mFileLockNotiAry_.clear();
        // Stops a check that is already running and waits for the mutex; cancelling the timer
        // alone would not.
        isAlive_ = false;
        if (burstCheck_)
            burstCheck_->cancel();
        burstCheck_.reset();
    }
    for (auto& tracked : shown) {
        if (tracked.removal)
            tracked.removal->cancel();
        queue_->async([this, id = tracked.id] { notifier_->close(id); });
    }
}

double YVUserNotificationGateway::getStringWidth(const std::string& text) const
{
    std::lock_guard lock(mutex_);
    // The measure runs with the mutex held here, so it must not call back into the gateway.
    return measure_(text);
}

void YVUserNotificationGateway::setMeasure(Measure measure)
{
    std::lock_guard lock(mutex_);
    // An empty function brings back the count of characters, so measure_ can be called without a
    // test.
    measure_ = measure ? std::move(measure) : Measure(characterWidth);
}

std::string YVUserNotificationGateway::shortened(const std::string& text, const std::string& part, double limit,
                                                 const Measure& measure)
{
    if (limit <= 0 || part.empty())
        return text;
    // Only the first occurrence of the part is cut.
    const auto at = text.find(part);
    if (at == std::string::npos)
        return text;
    const auto before = text.substr(0, at);
    const auto after = text.substr(at + part.size());
    // With a limit of 226 and 26 units around the part, 200 are left for it.
    const double room = limit - measure(before) - measure(after);
    if (room <= 0)
        return text;
    // Cut at least once; then again while the kept part is still too wide.
    std::string kept = part;
    do {
        // With one unit per character and a room of 50, a part of 100 characters goes to 75, 56
        // and then 42. The division rounds down, so each pass removes at least one character, and
        // a single one becomes none, which ends the loop.
        kept = firstCharacters(kept, characterCount(kept) * 3 / 4);
    } while (!kept.empty() && measure(kept) > room);
    return before + kept + kOmission + after;
}

bool YVUserNotificationGateway::flush(std::chrono::nanoseconds bound) const
{
    // Timers that are not yet due are not waited for: a burst still in its quiet second has queued
    // nothing.
    return queue_->sync([] {}, bound);
}
