#pragma once

#include "app/ui/model/YVAlert.h"

#include <string>

class QWidget;
class YVModalGate;

// The alert queue's view: each queued alert as an application-modal warning box through the gate, and
// the sheet over a window that passes by the queue.
class YVWidgetAlertPresenter
{
public:
    explicit YVWidgetAlertPresenter(YVModalGate& gate) : gate_(gate) {}

    // GUI thread: shows the alert and answers its button (YVAlert::kFirstButton / kSecondButton), or the
    // gate's kNoAnswer when it was ended without one.
    int present(const YVAlert& alert);

    // GUI thread: `text` under the product name in a window-modal box over `window`, as wide as the window,
    // without icon; returns at once, the box closes with its OK button. Not queued, not de-duplicated.
    static void showAlertFromWindowTop(const std::string& text, QWidget& window);

private:
    YVModalGate& gate_;
};
