#pragma once

#include "app/engine/seam/YVCacheUserNotificationObject.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The notification gateway of the windows, as the engine reaches it: delivers user notifications and
// measures their text. The program installs its gateway at start; until then the shared one logs each
// notice and measures one unit per character (the windows bring a font engine and the real widths).
//
// Any thread: a gateway passes delivered notices to the main thread itself.
class YVUserNotificationManager
{
public:
    // The width the logging gateway offers for a notification's text, in its units (characters).
    static constexpr double kDefaultInfotextWidth = 60;

    virtual ~YVUserNotificationManager() = default;

    // Posts a user notification (no title when none is given); one that auto-disappears is removed
    // again after 6 s.
    virtual void deliverMessageWithTitle(const std::optional<std::string>& title, const std::string& infoText,
                                         bool autoDisappear);
    // Posts a notice that the caller takes away itself; its identifier, or nothing when this gateway
    // cannot take notices away (the notice then goes by itself as an auto-disappearing one).
    virtual std::optional<std::uint32_t> deliverRemovableMessageWithTitle(const std::string& title,
                                                                          const std::string& infoText);
    // Takes a delivered notice away.
    virtual void removeDeliveredNotification(std::uint32_t) {}
    // Queues a lock or unlock notice for the gateway's burst (the first notice of a quiet second and the
    // number of the others, as one notification); NO when this gateway has no bursts (the logging one).
    virtual bool sendUserNotification(const YVCacheUserNotificationObject&) { return false; }
    // The listener of clicks on notices with buttons; not owned, nullptr for none.
    virtual void setDelegate(YVUserNotificationActionDelegate*) {}
    // Logout: the notices still tracked are removed, waiting ones dropped.
    virtual void clearAllUserNotification() {}
    // The width of the text as a notification lays it out (the system font at its default size).
    virtual double getStringWidth(const std::string& text) const;
    // The width available for a notification's text.
    virtual double infotextOfUserNotificationAlertWidth() const;

    // The shared gateway.
    static YVUserNotificationManager& defaultCenter();
    // Installs a gateway; nullptr restores the logging one. The caller keeps it alive.
    static void setDefaultCenter(YVUserNotificationManager* center);

    // The shared gateway's width for a notification's text.
    static double getInfotextOfUserNotificationAlertWidth();
    // The text with `separateString` (its first occurrence) shortened by an ellipsis in its middle, so
    // that the whole text fits `limitWidth` beside the text before and after it, which keep their full
    // width. Unchanged when the width is not positive, the part is empty or not in the text, the text
    // already fits, or the text around the part fills the width alone.
    static std::string adjustStringOmit(const std::string& text, const std::string& separateString, double limitWidth);

    // One unit per character (UTF-8 code point): the measure of the logging gateway.
    static std::size_t characterCount(const std::string& text);
};
