/*
 * Keeps the fetched notices and turns each into a row of plain text on demand. A request fills the
 * list and its update notice from one answer, and a click then uses both: it marks the notice
 * read, signals the change and opens the detail, which is held so that it can be closed along with
 * this window.
 */
#include "app/shell/YVNoticeListDocument.h"

#include "app/shell/YVNoticeManager.h"
#include "app/shell/YVNoticeText.h"

#include <ctime>

YVNoticeListDocument::YVNoticeListDocument(YVNoticeManager& manager, ShowDetail showDetail)
    : YVDocument(kDocumentType), manager_(manager), showDetail_(std::move(showDetail))
{
}

void YVNoticeListDocument::requestNoticeList()
{
    // The answer may come after this document is gone; alive_ goes with it, so the weak pointer
    // tells whether `this` can still be used.
    std::weak_ptr<bool> alive = alive_;
    manager_.getNoticeInfoWithLoginState(2, [this, alive](const std::optional<YVNoticeInfo>& info) {
        if (!alive.lock())
            return;
        // Set first, because setNoticeList fires the change callback and a view that reads both
        // then sees a single answer.
        setUpdateNotice(info ? info->firstUpdateNotice : std::nullopt);
        setNoticeList(info ? info->noticeList : std::vector<YVNoticeModel>{});
    });
}

void YVNoticeListDocument::setNoticeList(std::vector<YVNoticeModel> notices)
{
    noticeList_ = std::move(notices);
    if (changed_)
        changed_();
}

YVNoticeListDocument::Row YVNoticeListDocument::bind(const YVNoticeModel& notice)
{
    Row row;
    const std::string kind = YVNoticeText::text(notice.isUpdateNotice() ? "IDS_UPDATER_INFOBOX_TITLE2" : "Notice_key");
    row.title = "[" + kind + "] " + notice.title().value_or("");
    row.badge = notice.isNewNotice();
    const std::time_t start = static_cast<std::time_t>(notice.startTime());
    std::tm local{};
    localtime_r(&start, &local);
    char text[16] = {};
    std::strftime(text, sizeof text, "%Y.%m.%d", &local);
    row.date = text;
    return row;
}

YVNoticeListDocument::Row YVNoticeListDocument::row(std::size_t index) const
{
    return index < noticeList_.size() ? bind(noticeList_[index]) : Row{};
}

void YVNoticeListDocument::tableViewCellSelected(std::int64_t row)
{
    if (noticeList_.empty() || row < 0 || static_cast<std::size_t>(row) >= noticeList_.size())
        return;
    selectedRows_ = row;
    // A reference, so clearing the mark below changes the row in the list itself; the list must
    // not be replaced until showDetail_ has been called.
    auto& notice = noticeList_[static_cast<std::size_t>(row)];
    const bool updateEnable = updateNotice_ && updateNotice_->noticeUuid() == notice.noticeUuid();
    // Opening the detail marks the notice read; its badge goes at once.
    manager_.addReadNotice(notice);
    notice.setIsNewNotice(false);
    if (changed_)
        changed_();
    if (showDetail_)
        childrenDocument_ = showDetail_(notice, updateEnable);
}

void YVNoticeListDocument::closeWindow()
{
    if (childrenDocument_)
        childrenDocument_->close();
    childrenDocument_.reset();
}
