/*
 * Builds the rich text of the welcome description and carries out the window's two endings, the
 * start button and the close button. Both lead to close(), which closed_ limits to one pass. The
 * outside world is reached through the callbacks in Services; an empty callback is skipped.
 * Closing the window may destroy the document, so no member is touched after that step.
 */
#include "app/ui/model/YVHybridWelcomeDocument.h"

#include "app/logging/YVLog.h"
#include "app/logging/reporting/YVClick.h"
#include "app/ui/model/YVClickHook.h"
#include "app/ui/model/YVUIText.h"
#include "platform/core/NotificationCenter.h"
#include "platform/dispatch/DispatchQueue.h"

namespace {

// Works in one pass over the source, so the '&' of an entity just written is not escaped again:
// "a<b" becomes "a&lt;b".
std::string welcomeEscapeHtml(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

YVHybridWelcomeDocument::Services YVHybridWelcomeDocument::Services::live()
{
    // openDocument, confirmClose and closeWindow stay empty here. Until the caller sets them, the
    // start button opens nothing and the close button closes without asking.
    Services services;
    services.postNotification = [] { platform::NotificationCenter::defaultCenter().post(kNotification); };
    services.checkPermissionForHybrid = [] {
        YVLogInfo(YVLogCategoryUserAction, "welcome window: no permission check installed");
    };
    return services;
}

YVHybridWelcomeDocument::YVHybridWelcomeDocument(Services services) : services_(std::move(services)) {}

std::string YVHybridWelcomeDocument::displayName()
{
    return YVUIText::text("IDS_DRIVE_NAME");
}

YVHybridWelcomeDocument::Description YVHybridWelcomeDocument::description()
{
    // The fourth text is not shown as a line of its own; html() searches for it inside the other
    // three.
    return {YVUIText::text("welcome_page2_desc1"), YVUIText::text("welcome_page2_desc2"),
            YVUIText::text("Setting_Guide_04"), YVUIText::text("IDS_KPDRIVE_NAME")};
}

std::string YVHybridWelcomeDocument::Description::html() const
{
    const std::string text = line1 + "\n" + line2 + "\n" + line3;
    // Offsets in the plain text: the accent starts at the third line, the product name at its first match.
    const std::size_t accentStart = line1.size() + line2.size() + 2;
    // Searching for an empty name would match at offset 0 and produce an empty span, so it counts
    // as not found.
    const std::size_t nameStart = productName.empty() ? std::string::npos : text.find(productName);
    std::string html = "<div align=\"center\">";
    std::size_t at = 0;
    // Copies the text from `at` up to `end`, escaped, with "<br>" for each newline, and moves `at`
    // forward. Calls must therefore come with rising ends. Offsets refer to the unescaped text,
    // which is why escaping is done piece by piece.
    auto emit = [&](std::size_t end) {
        while (at < end) {
            const auto lineEnd = std::min(end, text.find('\n', at) == std::string::npos ? end : text.find('\n', at));
            html += welcomeEscapeHtml(text.substr(at, lineEnd - at));
            at = lineEnd;
            if (at < end && text[at] == '\n') {
                html += "<br>";
                ++at;
            }
        }
    };
    const auto accentOpen = std::string("<span style=\"color:") + kDescriptionAccent + "\">";
    // With lines "ab", "cd", "ef" the accent starts at 6. The name "cd" ends at 3 + 2 = 5, so its
    // span closes before the accent opens; the name "ef" starts at 6 and its span is nested inside
    // the accent.
    if (nameStart != std::string::npos && nameStart + productName.size() <= accentStart) {
        emit(nameStart);
        html += "<span style=\"font-size:12pt\">";
        emit(nameStart + productName.size());
        html += "</span>";
        emit(accentStart);
        html += accentOpen;
        emit(text.size());
        html += "</span>";
    } else if (nameStart != std::string::npos) {
        emit(accentStart);
        html += accentOpen;
        emit(nameStart);
        html += "<span style=\"font-size:12pt\">";
        emit(nameStart + productName.size());
        html += "</span>";
        emit(text.size());
        html += "</span>";
    } else {
        emit(accentStart);
        html += accentOpen;
        emit(text.size());
        html += "</span>";
    }
    html += "</div>";
    return html;
}

void YVHybridWelcomeDocument::syncSettingBtnPressed()
{
    YVClickHook::run(YVClickAction::WelcomeSyncSettingBtnPressed, YVClickInput{}, [this] {
        if (services_.openDocument)
            services_.openDocument(kPreferenceDocumentType, true, false);
        // Taken before the close: closing the window may end this document.
        auto check = services_.checkPermissionForHybrid;
        // If the document was already closed this returns at once, and the permission check is
        // still queued.
        close();
        if (check)
            platform::DispatchQueue::global().async(std::move(check));
    });
}

void YVHybridWelcomeDocument::closeBtnPressed()
{
    if (!services_.confirmClose) {
        close();
        return;
    }
    services_.confirmClose([this](bool confirmed) {
        if (confirmed)
            close();
    });
}

void YVHybridWelcomeDocument::close()
{
    if (closed_)
        return;
    // Set before the callbacks run, so a closeWindow that calls close() again is stopped by the
    // test above.
    closed_ = true;
    if (services_.postNotification)
        services_.postNotification();
    // Must stay last, because the document may be gone when it returns.
    if (services_.closeWindow)
        services_.closeWindow();
}
