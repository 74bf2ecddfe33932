#pragma once

// The notice list window's model: one 38-point row per notice of a request with login state 2, a badge on the
// unread ones and the "No Notice" placeholder for an empty or failed answer. A click opens the notice's detail
// beside the list (with update buttons only for the list's update notice), hides its badge and marks it read;
// that detail window closes with the list. Main thread.

#include "app/rest/YVNoticeModel.h"
#include "app/shell/YVDocument.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class YVNoticeManager;

class YVNoticeListDocument : public YVDocument
{
public:
    static constexpr const char* kDocumentType = "YVNoticeListDocumentType";
    static constexpr int kRowHeight = 38;

    // One row as the cell view shows it.
    struct Row
    {
        std::string title;
        bool badge = false;
        std::string date;
    };

    // Opens the detail of a notice beside the list, with or without update buttons; the document it opened.
    using ShowDetail = std::function<std::shared_ptr<YVDocument>(const YVNoticeModel&, bool updateEnable)>;

    YVNoticeListDocument(YVNoticeManager& manager, ShowDetail showDetail);

    void requestNoticeList();
    void setNoticeList(std::vector<YVNoticeModel> notices);
    void setUpdateNotice(std::optional<YVNoticeModel> notice) { updateNotice_ = std::move(notice); }
    const std::vector<YVNoticeModel>& noticeList() const { return noticeList_; }
    bool showsPlaceholder() const { return noticeList_.empty(); }
    static std::string placeholderText() { return "No Notice"; }

    std::size_t numberOfRows() const { return noticeList_.size(); }
    Row row(std::size_t index) const;
    // "[Update] title" or "[Notice] title", the badge, the start date "yyyy.MM.dd" in local time.
    static Row bind(const YVNoticeModel& notice);

    std::int64_t selectedRows() const { return selectedRows_; }
    // A click on a row (none: -1).
    void tableViewCellSelected(std::int64_t row);
    void setChanged(std::function<void()> changed) { changed_ = std::move(changed); }

protected:
    void closeWindow() override;

private:
    YVNoticeManager& manager_;
    ShowDetail showDetail_;
    std::vector<YVNoticeModel> noticeList_;
    std::optional<YVNoticeModel> updateNotice_;
    std::int64_t selectedRows_ = 0;
    std::shared_ptr<YVDocument> childrenDocument_;
    std::function<void()> changed_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
