#include "app/shell/ui/YVNoticeTableCellView.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>

namespace {

const QColor kSelectedColor(229, 231, 234);
const QColor kMouseOverColor(242, 244, 246);
const QColor kBackgroundColor(255, 255, 255);
constexpr int kBadgeSize = 16;

} // namespace

YVNoticeTableCellView::YVNoticeTableCellView(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(YVNoticeListDocument::kRowHeight);
    auto* layout = new QHBoxLayout(this); // Qt parents own their children
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(6);
    titleLabel_ = new QLabel(this);
    // At least its 200 points; it takes the row's width up to the date, so a long title shows as much as fits.
    titleLabel_->setMinimumWidth(200);
    titleLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleLabel_->setStyleSheet(QStringLiteral("color: #222222;"));
    badgeView_ = new QLabel(this);
    badgeView_->setPixmap(QIcon(QStringLiteral(":/yorvi-sync/icons/badge_new.svg")).pixmap(kBadgeSize, kBadgeSize));
    badgeView_->setFixedSize(kBadgeSize, kBadgeSize);
    dateLabel_ = new QLabel(this);
    dateLabel_->setStyleSheet(QStringLiteral("color: #888888;"));
    dateLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(titleLabel_, 1);
    layout->addWidget(badgeView_);
    layout->addWidget(dateLabel_);
}

void YVNoticeTableCellView::bind(const YVNoticeListDocument::Row& row)
{
    title_ = QString::fromStdString(row.title);
    titleLabel_->setText(titleLabel_->fontMetrics().elidedText(title_, Qt::ElideRight, titleLabel_->width()));
    titleLabel_->setToolTip(title_);
    badgeView_->setVisible(row.badge);
    dateLabel_->setText(QString::fromStdString(row.date));
}

void YVNoticeTableCellView::setIsSelected(bool selected)
{
    isSelected_ = selected;
    update();
}

void YVNoticeTableCellView::setMouseEntered(bool entered)
{
    mouseEnterd_ = entered;
    update();
}

// The hover colour needs the mouse still inside: a flag left from a click elsewhere does not count.
QColor YVNoticeTableCellView::backgroundColor() const
{
    if (isSelected_)
        return kSelectedColor;
    if (mouseEnterd_ && rect().contains(mapFromGlobal(QCursor::pos())))
        return kMouseOverColor;
    return kBackgroundColor;
}

void YVNoticeTableCellView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor());
}

void YVNoticeTableCellView::enterEvent(QEnterEvent* event)
{
    setMouseEntered(true);
    QWidget::enterEvent(event);
}

void YVNoticeTableCellView::leaveEvent(QEvent* event)
{
    setMouseEntered(false);
    QWidget::leaveEvent(event);
}

void YVNoticeTableCellView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The layout has given the title its width by now.
    if (layout())
        layout()->activate();
    titleLabel_->setText(titleLabel_->fontMetrics().elidedText(title_, Qt::ElideRight, titleLabel_->width()));
}
