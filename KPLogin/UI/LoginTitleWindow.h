#pragma once

#include <QWidget>

namespace kpui {

// The login window's window: white, Escape minimises it before any field sees the key, and every left click
// inside it is broadcast as "leftMouseDownNotification" once the click has been handled.
class LoginTitleWindow : public QWidget
{
public:
    static constexpr const char* leftMouseDownNotification = "leftMouseDownNotification";

    explicit LoginTitleWindow(QWidget* parent = nullptr);
    ~LoginTitleWindow() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const QEvent* lastMouseDown_ = nullptr;
};

} // namespace kpui
