/*
 * Builds the preferences sidebar and turns clicks on it into option types for the owner's
 * callback. Rows come from the option list, while the banner at the bottom is a separate widget
 * that takes the row number kFooterRow, so the one number selectRow_ covers both. Highlighting
 * depends on style_ and selectRow_ together, and reloadData() works it out again for rows and
 * banner after either changes. A row click and a banner click both end in didSelectType(), which
 * passes through the click hook before it reaches the callback.
 */
#include "app/ui/widgets/YVSetSelectView.h"

#include "app/foundation/YVDevice.h"
#include "app/logging/reporting/YVClick.h"
#include "app/logging/reporting/YVHubrixManager.h"
#include "app/ui/model/YVClickHook.h"
#include "app/ui/model/YVPreferenceText.h"
#include "app/ui/widgets/YVFoodter.h"
#include "app/ui/widgets/YVSetSelectCell.h"

#include <QListWidget>

YVSetSelectView::YVSetSelectView(bool loggedIn, bool forceUpdateOn, int height, SelectBlock selectAction,
                                 QWidget* parent)
    : QWidget(parent), selectBlock_(std::move(selectAction)), tableView_(new QListWidget(this))
{
    const int width = YVSetSelectOption::kSidebarWidth;
    setFixedWidth(width);
    // A hidden widget gets its resize event when it is first shown, so resizeEvent() does not run
    // here, before lineView_ exists.
    resize(width, height);
    setAutoFillBackground(true);
    QPalette band = palette();
    band.setColor(QPalette::Window, QColor(0xF8, 0xF9, 0xFB));
    setPalette(band);
    lineView_ = YVSetSelectCell::makeLine(this);

    tableView_->setFrameShape(QFrame::NoFrame);
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView_->setSelectionMode(QAbstractItemView::NoSelection);
    tableView_->setFocusPolicy(Qt::NoFocus);
    tableView_->setStyleSheet(QStringLiteral("QListWidget { background-color: #F8F9FB; border: none; }"));
    // One unit is left free at the right for the line. Both scroll bars are off, so listHeight()
    // has to cover the rows for this login state.
    tableView_->setGeometry(0, 0, width - 1, YVSetSelectOption::listHeight(loggedIn));

    options_ = YVSetSelectOption::loadAllOptions(loggedIn, forceUpdateOn);
    if (YVSetSelectOption::offersAllOptions(loggedIn, forceUpdateOn)) {
        // With style_ still 0 this row is remembered but not yet highlighted; setStyle(1) brings
        // it up.
        selectRow_ = 1;
        footerView_ = new YVFoodter([this] { footerClicked(); }, this);
        footerView_->resize(width - 1, YVFoodter::kHeight);
        footerView_->setOption(
            YVSetSelectOption::selectOption(YVSetSelectOption::kFAQ, YVPreferenceText::text("vq_guide_banner")));
        footerView_->updateFrame(YVDevice::sharedDevice().systemLanguage());
    }
    for (const auto& option : options_) {
        auto* item = new QListWidgetItem(tableView_);
        item->setSizeHint(QSize(width - 1, YVSetSelectOption::kRowHeight));
        // The row's label is drawn by its cell; the row itself carries the name for those who cannot see it.
        item->setData(Qt::AccessibleTextRole, QString::fromStdString(option.title));
        auto* cell = new YVSetSelectCell;
        cell->setOption(option);
        tableView_->setItemWidget(item, cell);
    }
    connect(tableView_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { clickRow(tableView_->row(item)); });
    reloadData();
}

void YVSetSelectView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The line runs the whole height and the banner sits at the bottom, whatever the pane's height.
    lineView_->setGeometry(width() - 1, 0, 1, height());
    if (footerView_) {
        footerView_->move(0, height() - YVFoodter::kHeight);
        footerView_->updateFrame(YVDevice::sharedDevice().systemLanguage());
    }
}

// Null for a row outside the list. The cast holds because the constructor puts a YVSetSelectCell
// on each item.
YVSetSelectCell* YVSetSelectView::cell(int row) const
{
    auto* item = tableView_->item(row);
    return item ? static_cast<YVSetSelectCell*>(tableView_->itemWidget(item)) : nullptr;
}

void YVSetSelectView::setStyle(std::int64_t style)
{
    style_ = style;
    reloadData();
}

void YVSetSelectView::setSelectRow(std::int64_t row)
{
    selectRow_ = row;
    reloadData();
}

void YVSetSelectView::reloadData()
{
    for (int row = 0; row < tableView_->count(); ++row) {
        if (auto* rowCell = cell(row))
            rowCell->setHighlighted(style_ == 1 && row == selectRow_);
    }
    if (footerView_) {
        const bool highlighted = style_ == 1 && selectRow_ == kFooterRow;
        // The event is sent when the banner goes from plain to highlighted, so its old state must
        // be read before setHighlighted() below. A reload with the banner already lit sends
        // nothing.
        if (highlighted && !footerView_->isHighlighted())
            YVHubrixManager::shared().addEventWithPage("kpqaguide", "goguidejp");
        footerView_->setHighlighted(highlighted);
    }
}

void YVSetSelectView::didSelectType(std::int64_t type)
{
    YVClickInput input;
    input.selectedType = type;
    YVClickHook::run(YVClickAction::SetSelectDidSelectType, input, [this, type] {
        if (selectBlock_)
            selectBlock_(type);
    });
}

void YVSetSelectView::clickRow(int row)
{
    // A click that leaves no row chosen is ignored.
    if (row < 0 || row >= static_cast<int>(options_.size()))
        return;
    // Selects first, so the callback already finds the new row set; row 2, say, then reports
    // options_[2].type.
    setSelectRow(row);
    didSelectType(options_[static_cast<std::size_t>(row)].type);
}

void YVSetSelectView::footerClicked()
{
    if (!footerView_)
        return;
    didSelectType(footerView_->option().type);
    selectRow_ = kFooterRow;
    reloadData();
}
