#pragma once

// The update popup's model: a small window that offers the update of one notice. It records what it showed
// with the notice manager (so the same version pops up once per server day); a forced notice has no later
// button. The Qt view draws it and reports the clicks. Main thread.

#include "app/rest/YVNoticeModel.h"
#include "app/shell/YVDocument.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class YVNoticeManager;

class YVNoticePopupDocument : public YVDocument
{
public:
    static constexpr const char* kDocumentType = "YVNoticePopupDocumentType";

    // Opens the detail window for the notice beside this popup, with update buttons, handing it a later
    // block; the GUI program installs it.
    using ShowDetail = std::function<void(const YVNoticeModel&, std::function<void()> later)>;

    explicit YVNoticePopupDocument(YVNoticeManager& manager);

    void setUpdateNotice(const YVNoticeModel& notice);
    const std::optional<YVNoticeModel>& updateNotice() const { return updateNotice_; }
    void setCancelUpdateBlock(std::function<void()> block) { cancelUpdateBlock_ = std::move(block); }
    void setShowDetail(ShowDetail showDetail) { showDetail_ = std::move(showDetail); }

    // What the window shows.
    bool hasLaterButton() const { return hasLaterButton_; }
    static std::string hintText();
    static std::string linkText();
    static std::string updateTitle();
    static std::string laterTitle();

    // Actions of the window.
    void clickLink();
    void clickUpdateButton();
    void clickLaterButton();

    void setWindowHooks(std::function<void()> show, std::function<void()> close, std::function<void()> changed);

protected:
    void showWindow() override;
    void closeWindow() override;

private:
    YVNoticeManager& manager_;
    std::optional<YVNoticeModel> updateNotice_;
    std::function<void()> cancelUpdateBlock_;
    ShowDetail showDetail_;
    bool hasLaterButton_ = true;
    std::function<void()> showHook_;
    std::function<void()> closeHook_;
    std::function<void()> changed_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
