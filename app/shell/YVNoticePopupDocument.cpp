/*
 * Carries an update popup from the moment a notice is handed in until a button ends it. Setting
 * the notice records it with the notice manager and then has the view redrawn; a click either
 * closes the popup and starts the update, or runs the later block. The popup's later button and
 * the detail window's share that one block, and the first to use it empties it.
 */
#include "app/shell/YVNoticePopupDocument.h"

#include "app/logging/YVLog.h"
#include "app/shell/YVNoticeManager.h"
#include "app/shell/YVNoticeText.h"

YVNoticePopupDocument::YVNoticePopupDocument(YVNoticeManager& manager) : YVDocument(kDocumentType), manager_(manager) {}

std::string YVNoticePopupDocument::hintText()
{
    return YVNoticeText::text("notice_update");
}

std::string YVNoticePopupDocument::linkText()
{
    return YVNoticeText::text("notice_details");
}

std::string YVNoticePopupDocument::updateTitle()
{
    return YVNoticeText::text("IDS_UPDATER_INFOBOX_TITLE2");
}

std::string YVNoticePopupDocument::laterTitle()
{
    return YVNoticeText::text("IDS_LATER");
}

// The notice is recorded here and not in showWindow, so handing it in already counts as showing
// it. The change hook comes last, when the notice and the button state are both in place.
void YVNoticePopupDocument::setUpdateNotice(const YVNoticeModel& notice)
{
    updateNotice_ = notice;
    if (notice.forceUpdate())
        hasLaterButton_ = false;
    YVLogInfo(YVLogCategoryNotice, "NoticePop displayed: {}, readId: {}", notice.title().value_or(""), notice.readId());
    manager_.addNoticePopupShowedInfo(notice.readId());
    manager_.setLastUpdateNoticePopupTime(notice.curServerTime());
    if (changed_)
        changed_();
}

// The detail window's later button runs this popup's later block once, if the popup still lives.
void YVNoticePopupDocument::clickLink()
{
    if (!updateNotice_ || !showDetail_)
        return;
    std::weak_ptr<bool> alive = alive_;
    showDetail_(*updateNotice_, [this, alive] {
        if (!alive.lock() || !cancelUpdateBlock_)
            return;
        // Taken out before it runs: a moved-from std::function is in an unspecified state, so only
        // the reset to null makes the next emptiness test reliable and keeps the block from
        // running twice.
        auto block = std::move(cancelUpdateBlock_);
        cancelUpdateBlock_ = nullptr;
        block();
    });
}

void YVNoticePopupDocument::clickUpdateButton()
{
    close();
    manager_.downLoadAndInstall(updateNotice_);
}

void YVNoticePopupDocument::clickLaterButton()
{
    if (cancelUpdateBlock_) {
        auto block = std::move(cancelUpdateBlock_);
        cancelUpdateBlock_ = nullptr;
        block();
    }
    close();
}

void YVNoticePopupDocument::setWindowHooks(std::function<void()> show, std::function<void()> close,
                                           std::function<void()> changed)
{
    showHook_ = std::move(show);
    closeHook_ = std::move(close);
    changed_ = std::move(changed);
}

void YVNoticePopupDocument::showWindow()
{
    if (showHook_)
        showHook_();
}

void YVNoticePopupDocument::closeWindow()
{
    if (closeHook_)
        closeHook_();
}
