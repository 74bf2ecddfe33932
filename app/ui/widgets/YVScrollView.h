#pragma once

#include <QScrollArea>

class QColor;

// A frameless scroll view whose own background colour shows behind its content: the content widget does
// not fill its background (QScrollArea::setWidget would make it fill it with the window colour).
class YVScrollView final : public QScrollArea
{
public:
    explicit YVScrollView(QWidget* parent = nullptr);

    // Makes `content` the scrolled widget, drawn over the view's background.
    void setContentWidget(QWidget* content);
    void setBackgroundColor(const QColor& color);
};
