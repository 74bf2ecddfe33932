/*
 * Carries one notice from the request to show it to the buttons under its page. Opening goes
 * through the shared document controller; a new window is placed first, and then the page is
 * loaded, the notice is marked read through the manager and the buttons are set. The page's
 * navigations come back here to be kept or sent outside, and the buttons end in the manager's
 * download or the stored cancel callback.
 */
#include "app/shell/YVNoticeDetailDocument.h"

#include "app/foundation/YVCommonTool.h"
#include "app/logging/YVLog.h"
#include "app/shell/YVDocumentController.h"
#include "app/shell/YVNoticeManager.h"
#include "app/shell/YVNoticePopupDocument.h"
#include "app/shell/YVNoticeText.h"
#include "platform/process/UrlOpener.h"

YVNoticeDetailDocument::YVNoticeDetailDocument(YVNoticeManager& manager, Desktop desktop)
    : YVDocument(kDocumentType), manager_(manager), desktop_(std::move(desktop))
{
}

std::string YVNoticeDetailDocument::displayName()
{
    return YVNoticeText::text("Notice_key");
}

std::shared_ptr<YVNoticeDetailDocument> YVNoticeDetailDocument::showNotice(const YVNoticeModel& notice,
                                                                           const std::optional<YVRect>& fromWindow,
                                                                           bool updateEnable)
{
    auto& controller = YVDocumentController::sharedDocumentController();
    // Asked before the open call, because afterwards the type has an open document either way and
    // a reused window could not be told from a new one.
    const bool wasOpen = controller.hasOpenDocument(kDocumentType);
    auto document =
        std::dynamic_pointer_cast<YVNoticeDetailDocument>(controller.openDocumentWithType(kDocumentType, false));
    if (!document)
        return nullptr;
    // An open window keeps its place on screen.
    if (!wasOpen && document->view_.moveTo)
        document->view_.moveTo(document->initialOrigin(fromWindow));
    document->present(notice, updateEnable);
    return document;
}

YVPoint YVNoticeDetailDocument::initialOrigin(const std::optional<YVRect>& fromWindow) const
{
    const auto visible = desktop_.visibleArea ? desktop_.visibleArea() : std::nullopt;
    const YVSize size{kWindowSize, kWindowSize};
    if (fromWindow)
        return YVCommonTool::convertSize(size, *fromWindow, 1, visible.value_or(YVRect{}),
                                         desktop_.mouseX ? desktop_.mouseX() : 0);
    // With neither a source window nor a screen, the window is centred on the origin, at (-250,
    // -250).
    if (!visible)
        return {-kWindowSize / 2, -kWindowSize / 2};
    return {(visible->width - kWindowSize) / 2, (visible->height - kWindowSize) / 2};
}

void YVNoticeDetailDocument::present(const YVNoticeModel& notice, bool updateEnable)
{
    show();
    showsButtons_ = updateEnable;
    loadDetailUrl(notice.noticeDetailUrl());
    manager_.addReadNotice(notice);
    if (notice.isUpdateNotice()) {
        updateNotice_ = notice;
        // The mark is cleared on the stored copy; the caller's notice is const and keeps its own.
        updateNotice_->setIsNewNotice(false);
        hasLaterButton_ = !notice.forceUpdate();
    }
    changed();
}

void YVNoticeDetailDocument::loadDetailUrl(const std::string& url)
{
    // Set before the load starts, since the navigation it causes is compared with this address and
    // would otherwise go to the browser.
    requestUrl_ = url;
    showsProgress_ = true;
    if (view_.load)
        view_.load(url);
    changed();
}

bool YVNoticeDetailDocument::decidePolicyForNavigation(const std::string& url)
{
    // The match is on the exact text, so an address that differs by as little as a trailing slash
    // leaves the window.
    if (url == requestUrl_)
        return true;
    openOutside(url);
    return false;
}

void YVNoticeDetailDocument::newWindowRequested(const std::string& url)
{
    if (!url.empty())
        openOutside(url);
}

void YVNoticeDetailDocument::openOutside(const std::string& url)
{
    // Only web addresses leave for the browser.
    if (!platform::UrlOpener::isWebUrl(url)) {
        YVLogError(YVLogCategoryNotice, "notice page asked to open a non-web address; dropped: {}", url);
        return;
    }
    YVLogInfo(YVLogCategoryNotice, "notice page link opened in the browser: {}", url);
    if (desktop_.openUrl)
        desktop_.openUrl(url);
}

void YVNoticeDetailDocument::didFinishLoad(bool ok)
{
    if (!ok)
        return;
    showsProgress_ = false;
    changed();
}

void YVNoticeDetailDocument::updateButtonClicked()
{
    const auto notice = updateNotice_;
    close();
    // Open update popups are closed as well before the manager is asked to start the updater.
    for (const auto& document : YVDocumentController::sharedDocumentController().documents())
        if (document->type() == YVNoticePopupDocument::kDocumentType)
            document->close();
    manager_.downLoadAndInstall(notice);
}

void YVNoticeDetailDocument::laterButtonClicked()
{
    if (auto block = std::move(cancelUpdateBlock_)) {
        // Cleared before it runs, so a callback that comes back into this method can't run twice;
        // a moved-from std::function is not guaranteed to be empty.
        cancelUpdateBlock_ = nullptr;
        block();
    }
    close();
}

void YVNoticeDetailDocument::showWindow()
{
    if (view_.show)
        view_.show();
}

void YVNoticeDetailDocument::closeWindow()
{
    if (view_.close)
        view_.close();
}

void YVNoticeDetailDocument::changed()
{
    if (view_.changed)
        view_.changed();
}
