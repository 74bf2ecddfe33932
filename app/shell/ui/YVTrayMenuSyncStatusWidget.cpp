/*
 * Lays out an image beside two text lines and fills them from a row it only refers to. Nothing
 * here watches the row, so its owner calls refresh() after a change.
 */
#include "app/shell/ui/YVTrayMenuSyncStatusWidget.h"

#include "app/shell/YVTrayMenuSyncStatusView.h"
#include "app/shell/ui/YVStatusMenu.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kRowImageSize = 32;

void setLine(QLabel& label, const std::string& text, int width)
{
    const auto full = QString::fromStdString(text);
    label.setText(QFontMetrics(label.font()).elidedText(full, Qt::ElideRight, width));
    label.setToolTip(full);
}

} // namespace

// The row is kept by reference and must outlive the widget.
YVTrayMenuSyncStatusWidget::YVTrayMenuSyncStatusWidget(const YVTrayMenuSyncStatusView& row, QWidget* parent)
    : QWidget(parent), row_(row), image_(new QLabel), title_(new QLabel), details_(new QLabel)
{
    // The labels belong to the widget through its layouts.
    setFixedSize(kWidth, kHeight);
    image_->setFixedSize(kRowImageSize, kRowImageSize);
    // Set before the first refresh(), because the text is cut by the label's own font and bold
    // letters are wider.
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(title_);
    lines->addWidget(details_);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->addWidget(image_);
    layout->addLayout(lines, 1);
    refresh();
}

void YVTrayMenuSyncStatusWidget::refresh()
{
    image_->setPixmap(YVStatusMenu::iconNamed(row_.imageToDraw()).pixmap(kRowImageSize, kRowImageSize));
    // 310 - 32 - 30 leaves 248 pixels for a line; 20 of the 30 are the layout's left and right
    // margins.
    const int lineWidth = kWidth - kRowImageSize - 30;
    setLine(*title_, row_.title(), lineWidth);
    setLine(*details_, row_.details(), lineWidth);
}
