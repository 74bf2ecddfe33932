/*
 * Gives the engine one shared gateway for notifications, with a base class that logs notices and
 * counts characters until another gateway is installed. The static helpers reach the gateway
 * through defaultCenter(), so shortening a text uses the widths of whichever gateway is installed
 * at that moment. adjustStringOmit() cuts the chosen part into whole characters and rebuilds it
 * with fewer of them until the gateway's measure says it fits.
 */
#include "app/engine/seam/YVUserNotificationManager.h"

#include "app/logging/YVLog.h"
#include "platform/core/NoDestructor.h"

#include <atomic>
#include <vector>

namespace {

std::atomic<YVUserNotificationManager*> installedCenter{nullptr};

constexpr const char* kEllipsis = "\xE2\x80\xA6";

bool isContinuationByte(char byte)
{
    // In UTF-8 the second and later bytes of a character have the bits 10xxxxxx; masking with 0xC0
    // keeps those top two bits.
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The text cut into its UTF-8 characters (a stray byte counts as one).
std::vector<std::string> characters(const std::string& text)
{
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < text.size();) {
        // Starting one past `at` makes the loop advance even when the text begins with a
        // continuation byte.
        std::size_t end = at + 1;
        while (end < text.size() && isContinuationByte(text[end]))
            ++end;
        pieces.push_back(text.substr(at, end - at));
        at = end;
    }
    return pieces;
}

// The first `head` and the last `tail` characters with an ellipsis between them.
std::string omitted(const std::vector<std::string>& pieces, std::size_t head, std::size_t tail)
{
    // `head` and `tail` must not exceed the number of pieces: they are used as indexes unchecked,
    // and the subtraction below would wrap.
    std::string text;
    for (std::size_t at = 0; at < head; ++at)
        text.append(pieces[at]);
    text.append(kEllipsis);
    for (std::size_t at = pieces.size() - tail; at < pieces.size(); ++at)
        text.append(pieces[at]);
    return text;
}

} // namespace

void YVUserNotificationManager::deliverMessageWithTitle(const std::optional<std::string>& title,
                                                        const std::string& infoText, bool autoDisappear)
{
    YVLogInfo(YVLogCategoryNotice, "user notification: title: {}, text: {}, autoDisappear: {}",
              title.value_or("(null)"), infoText, autoDisappear);
}

std::optional<std::uint32_t> YVUserNotificationManager::deliverRemovableMessageWithTitle(const std::string& title,
                                                                                         const std::string& infoText)
{
    // Not to be taken away by the caller: it goes by itself.
    deliverMessageWithTitle(title, infoText, true);
    return std::nullopt;
}

double YVUserNotificationManager::getStringWidth(const std::string& text) const
{
    return static_cast<double>(characterCount(text));
}

double YVUserNotificationManager::infotextOfUserNotificationAlertWidth() const
{
    return kDefaultInfotextWidth;
}

YVUserNotificationManager& YVUserNotificationManager::defaultCenter()
{
    static platform::NoDestructor<YVUserNotificationManager> logging;
    // Read once, so that the null test and the dereference see the same pointer even if another
    // thread installs a gateway in between.
    auto* center = installedCenter.load();
    return center ? *center : *logging;
}

void YVUserNotificationManager::setDefaultCenter(YVUserNotificationManager* center)
{
    installedCenter.store(center);
}

double YVUserNotificationManager::getInfotextOfUserNotificationAlertWidth()
{
    return defaultCenter().infotextOfUserNotificationAlertWidth();
}

std::string YVUserNotificationManager::adjustStringOmit(const std::string& text, const std::string& separateString,
                                                        double limitWidth)
{
    if (limitWidth <= 0 || separateString.empty())
        return text;
    const auto found = text.find(separateString);
    if (found == std::string::npos)
        return text;
    const auto& center = defaultCenter();
    const std::string before = text.substr(0, found);
    const std::string after = text.substr(found + separateString.size());
    const double around = center.getStringWidth(before) + center.getStringWidth(after);
    if (around >= limitWidth || center.getStringWidth(text) <= limitWidth)
        return text;
    const double room = limitWidth - around;
    // Characters come off the middle of the part, alternately from its end and its start, until the
    // part with its ellipsis fits what remains.
    const auto pieces = characters(separateString);
    // With 10 characters and room for 6 at one unit each, head and tail start at 5 and 5 (11 units
    // with the ellipsis) and end at 3 and 2: "abcdefghij" becomes "abc…ij".
    std::size_t head = (pieces.size() + 1) / 2;
    std::size_t tail = pieces.size() - head;
    std::string part = omitted(pieces, head, tail);
    bool fromHead = false;
    while (center.getStringWidth(part) > room && head + tail > 0) {
        // When one side is used up the other gives the character, so neither count drops below
        // zero; at 0 and 0 the loop ends with the ellipsis alone, whatever its width.
        if ((fromHead && head > 0) || tail == 0)
            --head;
        else
            --tail;
        fromHead = !fromHead;
        part = omitted(pieces, head, tail);
    }
    std::string shortened = before;
    shortened.append(part).append(after);
    return shortened;
}

std::size_t YVUserNotificationManager::characterCount(const std::string& text)
{
    std::size_t count = 0;
    for (const char byte : text)
        count += isContinuationByte(byte) ? 0 : 1;
    return count;
}
