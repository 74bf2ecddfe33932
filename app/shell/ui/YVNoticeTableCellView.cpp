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
    titleLabel_->setFixedWidth(200);
    titleLabel_->setStyleSheet(QStringLiteral("color: #222222;"));
    badgeView_ = new QLabel(this);
    badgeView_->setPixmap(QIcon(QStringLiteral(":/yorvi-sync/icons/badge_new.svg")).pixmap(kBadgeSize, kBadgeSize));
    badgeView_->setFixedSize(kBadgeSize, kBadgeSize);
    dateLabel_ = new QLabel(this);
    dateLabel_->setStyleSheet(QStringLiteral("color: #888888;"));
    dateLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(titleLabel_);
    layout->addWidget(badgeView_);
    layout->addStretch(1);
    layout->addWidget(dateLabel_);
}

void YVNoticeTableCellView::bind(const YVNoticeListDocument::Row& row)
{
    const QString title = QString::fromStdString(row.title);
    titleLabel_->setText(titleLabel_->fontMetrics().elidedText(title, Qt::ElideRight, titleLabel_->width()));
    titleLabel_->setToolTip(title);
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
