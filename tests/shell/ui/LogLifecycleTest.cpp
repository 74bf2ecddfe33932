// The program's foreground changes reach the log library's hub: a closed or minimised window writes the
// cached records and asks for an upload (seen here through the hub's debug line).
#include "app/shell/ui/YVQtLogLifecycle.h"

#include "VantorSDK/Core/VantorAppLoggerSettings.h"
#include "VantorSDK/Core/VantorConsoleLogger.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace {

// Counts the hub's debug lines about resigning active for as long as it lives, by taking over the
// console logger's output.
class HubLines
{
public:
    HubLines()
    {
        VantorAppLoggerSettings::setEnableDebug(true);
        VantorConsoleLogger::setOutput([this](unsigned, const std::optional<std::string>&, std::string_view line) {
            std::lock_guard lock(mutex_);
            if (line.find("app will resign active") != std::string_view::npos)
                ++count_;
        });
    }
    ~HubLines()
    {
        // The output callback holds `this`, so it is taken away before the members it uses are
        // gone.
        VantorConsoleLogger::setOutput({});
        VantorAppLoggerSettings::reset();
    }
    int count()
    {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    int count_ = 0;
};

void runEventsFor(int milliseconds)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The count is a running total: closing the child leaves 0, closing the window makes 1, and
// minimising makes 2. Showing the window again in between must add nothing, or the last check
// would find 3.
TEST(YVQtLogLifecycle, ClosingOrMinimisingAWindowTellsTheLogHubButAChildWidgetDoesNot)
{
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    // Declared before the lifecycle object, so it is listening first and is destroyed after it.
    HubLines lines;
    const YVQtLogLifecycle lifecycle(*application);

    QWidget window;
    auto* child = new QWidget(&window); // owned by the window
    window.show();
    // The changes are only seen once events have run, so a wait follows every step before the
    // count is read.
    runEventsFor(50);
    child->close();
    runEventsFor(20);
    EXPECT_EQ(lines.count(), 0);

    window.close();
    runEventsFor(20);
    EXPECT_EQ(lines.count(), 1);

    window.show();
    runEventsFor(20);
    window.showMinimized();
    runEventsFor(50);
    EXPECT_EQ(lines.count(), 2);
}

} // namespace
