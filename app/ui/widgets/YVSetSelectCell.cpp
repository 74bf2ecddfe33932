/*
 * Draws one fixed-size sidebar row: a title over a coloured band with a one-pixel line at the
 * bottom. Highlighting restyles band and title together, and the constructor runs it once to give
 * the row its first look.
 */
#include "app/ui/widgets/YVSetSelectCell.h"

#include <QLabel>

namespace {

QString bandStyle(bool highlighted)
{
    return highlighted ? QStringLiteral("background-color: #FFFFFF;") : QStringLiteral("background-color: #F8F9FB;");
}

} // namespace

YVSetSelectCell::YVSetSelectCell(QWidget* parent)
    : QWidget(parent), titleLabel_(new QLabel(this)), lineView_(makeLine(this))
{
    setAttribute(Qt::WA_StyledBackground, true);
    // Comes before the geometry below, which reads width() and height(); the title starts at 18
    // and is 30 narrower than the row, leaving 12 at the right.
    setFixedSize(YVSetSelectOption::kSidebarWidth, YVSetSelectOption::kRowHeight);
    titleLabel_->setGeometry(18, 16, width() - 30, 15);
    lineView_->setGeometry(0, height() - 1, width(), 1);
    setHighlighted(false);
}

QWidget* YVSetSelectCell::makeLine(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setAttribute(Qt::WA_StyledBackground, true);
    line->setStyleSheet(QStringLiteral("background-color: #E9E9E9;"));
    return line;
}

void YVSetSelectCell::setOption(const YVSetSelectOption& option)
{
    option_ = option;
    titleLabel_->setText(QString::fromStdString(option.title));
}

void YVSetSelectCell::setHighlighted(bool highlighted)
{
    highlighted_ = highlighted;
    // Without a selector this style also reaches the children, so the title asks for a transparent
    // background and the line sets its own colour.
    setStyleSheet(bandStyle(highlighted));
    styleTitle(*titleLabel_, highlighted, QStringLiteral("color: #222222; background: transparent;"));
}

void YVSetSelectCell::styleTitle(QLabel& title, bool highlighted, const QString& normalStyle)
{
    QFont font = title.font();
    font.setPixelSize(12);
    font.setBold(highlighted);
    title.setFont(font);
    title.setStyleSheet(highlighted ? QStringLiteral("color: #157EFB; background: transparent;") : normalStyle);
}
