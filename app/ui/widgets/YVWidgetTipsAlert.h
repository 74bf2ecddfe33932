#pragma once

#include "app/localfolder/YVTipsAlert.h"

#include <atomic>
#include <functional>
#include <string>

class QWidget;
class YVModalGate;
struct YVTipText;

// The process's tip alerts: the sheets over the preferences' windows, the application-modal alerts that
// answer 1000 (first button) or 1001 (second), the copy-out notice and the conflict question. The modal
// ones may be called from any thread: the caller waits for the GUI thread's answer; an alert ended by the
// engine's stop, or asked once the program's loop has ended, answers kConflictAnswerClosed.
class YVWidgetTipsAlert final : public YVTipsAlert
{
public:
    using CompletionHandler = std::function<void(int answer)>;

    explicit YVWidgetTipsAlert(YVModalGate& gate) : gate_(gate) {}

    // At most one notice at a time: asked again while it is up, nothing more is shown. Returns at once.
    void showOnlineFileCopyOutAlert() override;
    int showConflictAlertWithAccessoryView(YVConflictView& view) override;
    int showConflictAlertWithAccessoryView2(YVConflictView& view) override;

    int showShareRootMissedAlert();
    int showContinueSetingAlert();
    // The no-argument form of the base stays callable beside this one.
    using YVTipsAlert::showOpenPrivateSecuritySettingAlert;
    int showOpenPrivateSecuritySettingAlert(const std::string& applicationName);
    int showFullDiskSettingAlert();
    int showSystemExtensionConfigAlert();

    // ---- Sheets over the caller's window (GUI thread); a handler gets the answer.
    static void popAlertForInvalidPath(QWidget& window);
    static void popAlertForMovefilesFailed(QWidget& window);
    static void popAlertForUnSelectedPath(QWidget& window);
    static void popAlertForUnSelectedFolder(QWidget& window, CompletionHandler completionHandler);
    static void popAlertForChangedFolder(QWidget& window, CompletionHandler completionHandler);
    static void showAutoKickoutOthersAlertFromWindow(QWidget& window, CompletionHandler completeHandler);

    bool isCopyOutAlertShowing() const { return copyOutShowing_.load(); }

private:
    int runTip(const YVTipText& tipText);
    int askConflict(YVConflictView& view, bool hasRow);
    static void sheet(QWidget& window, const YVTipText& tipText, CompletionHandler handler);

    YVModalGate& gate_;
    // Set by the caller's thread, cleared on the GUI thread once answered.
    std::atomic<bool> copyOutShowing_{false};
};
