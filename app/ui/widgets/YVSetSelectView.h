#pragma once

#include "app/ui/model/YVSetSelectOption.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QListWidget;
class YVFoodter;
class YVSetSelectCell;

// The preferences sidebar: the options at the top (four rows, or the information row alone), the FAQ
// banner at the bottom while signed in, and a line at its right edge. Every choice goes to the window as
// an option type; which pane shows is the window's business. GUI thread.
class YVSetSelectView final : public QWidget
{
public:
    using SelectBlock = std::function<void(std::int64_t type)>;

    YVSetSelectView(bool loggedIn, bool forceUpdateOn, int height, SelectBlock selectAction, QWidget* parent = nullptr);

    const std::vector<YVSetSelectOption>& options() const { return options_; }
    // 1: the selected option is highlighted; 0: none is (while the window asks a question).
    std::int64_t style() const { return style_; }
    void setStyle(std::int64_t style);
    // The row of the selected option; 4 is the footer.
    std::int64_t selectRow() const { return selectRow_; }
    void setSelectRow(std::int64_t row);
    // The type whose pane the window shows.
    std::int64_t lastType() const { return lastType_; }
    void setLastType(std::int64_t type) { lastType_ = type; }

    void didSelectType(std::int64_t type);
    // A click on the row (what the list's click does).
    void clickRow(int row);

    QListWidget& tableView() { return *tableView_; }
    YVSetSelectCell* cell(int row) const;
    // nullptr without the banner.
    YVFoodter* footerView() const { return footerView_; }
    static constexpr std::int64_t kFooterRow = 4;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void reloadData();
    void footerClicked();

    std::vector<YVSetSelectOption> options_;
    SelectBlock selectBlock_;
    QListWidget* tableView_ = nullptr;
    YVFoodter* footerView_ = nullptr;
    QWidget* lineView_ = nullptr;
    std::int64_t lastType_ = 0;
    std::int64_t style_ = 0;
    std::int64_t selectRow_ = 0;
};
