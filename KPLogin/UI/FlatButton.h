#pragma once

#include "KPLogin/Library/Controls/KPStyle.h"

#include <QAbstractButton>

namespace kpui {

// The login framework's flat push button: a 1-point border around a rounded fill, both per style, state and
// hover, with the title on top; the pointing hand over an enabled custom button that asks for it.
class FlatButton : public QAbstractButton
{
public:
    explicit FlatButton(QWidget* parent = nullptr);

    const KPStyle& flatButtonStyle() const { return model_.style(); }
    // An equal style does nothing; returns whether the button restyled.
    bool setFlatButtonStyle(KPStyle style);
    bool isHovered() const { return model_.hovered; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void resetCursorRects();

    FlatButtonModel model_;
};

} // namespace kpui
