/*
 * Builds the set of callbacks through which the login chain reaches the program's windows. It
 * starts from the live set and replaces the entries that need a Qt widget. The login and migration
 * windows are looked up anew at each call, so a callback that finds none returns without effect.
 * The alert, tips and notice objects are captured by reference instead, and must outlive the
 * returned set.
 */
#include "app/shell/ui/YVLoginChainWindows.h"

#include "app/shell/ui/YVNoticeWindows.h"
#include "app/shell/ui/YVWidgetDocument.h"
#include "app/shell/YVDocumentController.h"
#include "app/ui/widgets/YVMigrateShareWindow.h"

#include "KPLogin/Controller/LoginWindowController.h"
#include "KPLogin/UI/LoginWindowController.h"
#include "app/foundation/YVDevice.h"
#include "KPLogin/Controller/KPLoginManager.h"
#include "app/ui/model/YVAlert.h"
#include "app/ui/widgets/YVWidgetAlertPresenter.h"
#include "app/ui/widgets/YVWidgetTipsAlert.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

namespace {

// The login window as a widget; none while no login window is up.
QWidget* loginWindow()
{
    const auto controller = KPLoginManager::shared().loginWindowController();
    if (!controller)
        return nullptr;
    // The surface is handed out through its interface; the cast yields null when it is not the Qt
    // window, and callers treat that like no login window.
    return dynamic_cast<kpui::LoginWindowController*>(&controller->surface());
}

} // namespace

YVLoginChainNeighbours YVLoginChainWindows::neighbours(YVWidgetAlertPresenter& alerts, YVWidgetTipsAlert& tips,
                                                       YVNoticeWindows& notices)
{
    auto n = YVLoginChainNeighbours::live();
    n.activate = [] {
        if (auto* window = loginWindow()) {
            window->raise();
            window->activateWindow();
        }
    };
    // The migration's progress reaches the open migration window.
    n.updateMigrateProgress = [](std::int64_t total, std::int64_t done) {
        auto& documents = YVDocumentController::sharedDocumentController();
        if (!documents.hasOpenDocument(YVDocumentController::kShareMigrateDocumentType))
            return;
        // The cast gives null for a document that is not widget-based, and the next one for a
        // window of another type; either way the progress report is dropped.
        auto document = std::dynamic_pointer_cast<YVWidgetDocument>(
            documents.getDocumentByType(YVDocumentController::kShareMigrateDocumentType));
        auto* window = document ? dynamic_cast<YVMigrateShareWindow*>(document->window()) : nullptr;
        if (!window)
            return;
        // Both counts are stored before the update call, so it works on a matching pair, such as
        // 200 and 50.
        window->document().setTotalCount(static_cast<double>(total));
        window->document().setCompleteCount(static_cast<double>(done));
        window->document().updateMigrateProgress();
    };
    n.isNoticePopupOpen = [&notices] { return notices.isPopupOpen(); };
    n.raiseNoticePopup = [&notices] { notices.raisePopup(); };
    n.showNoticePopup = [&notices](const YVNoticeModel& notice, std::function<void()> cancelUpdate) {
        notices.showLoginPopup(notice, std::move(cancelUpdate));
    };
    n.showAlertOnLoginWindow = [](const std::string& text) {
        if (auto* window = loginWindow())
            YVWidgetAlertPresenter::showAlertFromWindowTop(text, *window);
    };
    // The alert takes a single text, so title and text are joined with a blank line between them;
    // the third argument is ignored.
    n.showReadOnlySheet = [](const std::string& title, const std::string& text, const std::string&) {
        if (auto* window = loginWindow())
            YVWidgetAlertPresenter::showAlertFromWindowTop(title + "\n\n" + text, *window);
    };
    n.showSyncFolderChangedAlert = [&alerts](const std::string& title, const std::string& text,
                                             const std::string& first, const std::string& second) {
        YVAlert alert;
        alert.title = title;
        alert.message = text;
        alert.buttonTitle1 = first;
        alert.buttonTitle2 = second;
        return alerts.present(alert);
    };
    n.showShareRootMissedAlert = [&tips] { tips.showShareRootMissedAlert(); };
    n.showContinueSetingAlert = [&tips] { return tips.showContinueSetingAlert(); };
    n.showSecuritySettingPrompt = [&tips] {
        return tips.showOpenPrivateSecuritySettingAlert(YVDevice::sharedDevice().productName());
    };
    n.showFullDiskPrompt = [&tips] { return tips.showFullDiskSettingAlert(); };
    // Blocks the caller in a nested event loop, so other events are still handled and may run code
    // during the wait. The condition is tested about every 10 ms and the bound only at those
    // ticks: with a bound of 25 ms, the loop ends at the tick near 30 ms. A condition that already
    // holds skips the loop.
    n.waitKeepingLoop = [](const std::function<bool()>& done, std::chrono::milliseconds bound) {
        QElapsedTimer elapsed;
        elapsed.start();
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done() || elapsed.elapsed() >= bound.count())
                loop.quit();
        });
        poll.start(10);
        if (!done())
            loop.exec();
        // Asked once more, so a wait that ran out of time reports the condition as it stands now.
        // The callable therefore has to bear repeated calls.
        return done();
    };
    return n;
}
