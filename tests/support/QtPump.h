#pragma once

// Pumps the GUI thread's events and a test's main queue together until `done` holds or the bound passes.

#include <QApplication>
#include <QElapsedTimer>

#include <functional>

namespace yvtest {

template <typename MainQueue>
bool pumpUntil(MainQueue& mainQueue, const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > milliseconds)
            return false;
        mainQueue.runPending();
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace yvtest
