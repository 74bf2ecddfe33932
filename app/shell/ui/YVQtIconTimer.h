#pragma once

#include "app/shell/YVMainMenuFacts.h"

#include <QTimer>

// The status icon's animation timer on the Qt event loop: it keeps ticking while the menu is open.
class YVQtIconTimer final : public YVIconTimer
{
public:
    YVQtIconTimer();
    void start(std::chrono::milliseconds interval, std::function<void()> tick) override;
    void stop() override;
    bool isValid() const override;

private:
    QTimer timer_;
    std::function<void()> tick_;
};
