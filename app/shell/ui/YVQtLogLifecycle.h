#pragma once

#include <QObject>

class QApplication;

// Tells the log library when the program leaves the foreground: the application turns inactive or hidden, a
// window closes or is minimised. Each writes the library's cached records and starts an upload, so lines of a
// session that ends soon after are not left waiting for the next start.
class YVQtLogLifecycle final : public QObject
{
public:
    explicit YVQtLogLifecycle(QApplication& application);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
