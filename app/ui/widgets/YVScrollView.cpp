/*
 * Paints the background on the viewport through its palette and keeps the content unfilled, so the
 * colour shows through.
 */
#include "app/ui/widgets/YVScrollView.h"

#include <QColor>
#include <QPalette>

YVScrollView::YVScrollView(QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(true);
}

void YVScrollView::setContentWidget(QWidget* content)
{
    setWidget(content);
    // Must follow setWidget(), which switches the fill on.
    if (content)
        content->setAutoFillBackground(false);
}

void YVScrollView::setBackgroundColor(const QColor& color)
{
    auto palette = viewport()->palette();
    palette.setColor(viewport()->backgroundRole(), color);
    viewport()->setPalette(palette);
}
