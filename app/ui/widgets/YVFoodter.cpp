/*
 * Draws a clickable banner from an icon, a title and a line, placed by hand instead of by a
 * layout. setOption changes only the text, so updateFrame has to be called for the geometry, and
 * again when the width or language changes.
 */
#include "app/ui/widgets/YVFoodter.h"

#include "app/ui/widgets/YVSetSelectCell.h"

#include <QLabel>
#include <QMouseEvent>
#include <QStyle>

YVFoodter::YVFoodter(std::function<void()> clickHandler, QWidget* parent)
    : QWidget(parent), clickHandler_(std::move(clickHandler)), imageView_(new QLabel(this)),
      titleLabel_(new QLabel(this)), lineView_(YVSetSelectCell::makeLine(this))
{
    setAttribute(Qt::WA_StyledBackground, true);
    setCursor(Qt::PointingHandCursor);
    titleLabel_->setWordWrap(true);
    // Gives the children their first styles and the icon its pixmap.
    setHighlighted(false);
}

void YVFoodter::setOption(const YVSetSelectOption& option)
{
    option_ = option;
    titleLabel_->setText(QString::fromStdString(option.title));
}

// Centres the title vertically: for en_US (60 - 32) / 2 = 14 from the top, otherwise (60 - 16) / 2
// = 22.
void YVFoodter::updateFrame(const std::string& language)
{
    imageView_->setGeometry(18, 23, 14, 14);
    lineView_->setGeometry(0, 0, width(), 1);
    const int titleHeight = YVFoodter::titleHeight(language);
    titleLabel_->setGeometry(38, (kHeight - titleHeight) / 2, width() - 38, titleHeight);
}

void YVFoodter::setHighlighted(bool highlighted)
{
    highlighted_ = highlighted;
    setStyleSheet(highlighted ? QStringLiteral("YVFoodter, QWidget { background-color: #FFFFFF; }")
                              : QStringLiteral("background-color: #F8F9FB;"));
    // The banner's sheet cascades to its children, so each child sets its own background here.
    lineView_->setStyleSheet(QStringLiteral("background-color: #E9E9E9;"));
    YVSetSelectCell::styleTitle(*titleLabel_, highlighted, QStringLiteral("background: transparent;"));
    const auto icon = style()->standardIcon(QStyle::SP_MessageBoxQuestion);
    imageView_->setPixmap(icon.pixmap(14, 14, highlighted ? QIcon::Normal : QIcon::Disabled));
    imageView_->setStyleSheet(QStringLiteral("background: transparent;"));
}

void YVFoodter::mouseReleaseEvent(QMouseEvent* event)
{
    // A press released outside the banner does not count as a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && clickHandler_)
        clickHandler_();
    QWidget::mouseReleaseEvent(event);
}
