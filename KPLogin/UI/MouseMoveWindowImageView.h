#pragma once

#include <QLabel>

namespace kpui {

// An image from which the user drags its window.
class MouseMoveWindowImageView : public QLabel
{
public:
    explicit MouseMoveWindowImageView(QWidget* parent = nullptr) : QLabel(parent) {}

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// Starts moving the widget's window with the pointer; false where the window system does not allow it.
bool startWindowDrag(QWidget& widget);

} // namespace kpui
