/*
 * Shows tips from the catalogue in two ways and reduces what the user did to an answer number.
 * Modal tips and the conflict question go through the gate's call, which brings a result back to
 * the waiting thread, while the copy-out notice is only posted. Sheets leave the gate out: they
 * open on the given window and hand their answer to a handler later. The only state that changes
 * here is the flag that keeps the copy-out notice single.
 */
#include "app/ui/widgets/YVWidgetTipsAlert.h"

#include "app/logging/YVLog.h"
#include "app/ui/model/YVTipsCatalog.h"
#include "app/ui/widgets/YVConflictDialog.h"
#include "app/ui/widgets/YVMessageBox.h"
#include "app/ui/widgets/YVModalGate.h"

#include <QMessageBox>

// The gate's number for "no answer" passes through to callers as it is, and they compare it with
// kConflictAnswerClosed. If the two constants drift apart, the build stops here.
static_assert(YVModalGate::kNoAnswer == YVTipsAlert::kConflictAnswerClosed);

int YVWidgetTipsAlert::runTip(const YVTipText& tipText)
{
    // The box is built inside the lambda because widgets may only be made on the GUI thread, and
    // the caller may be on another one.
    return gate_.call([this, tipText] {
        auto box = YVMessageBox::make(tipText);
        const int result = gate_.exec(*box);
        return YVMessageBox::answerOf(*box, result);
    });
}

void YVWidgetTipsAlert::showOnlineFileCopyOutAlert()
{
    // exchange sets the flag and returns its old value in one step, so of two threads asking
    // together just one gets false and posts a notice.
    if (copyOutShowing_.exchange(true))
        return;
    gate_.post([this] {
        auto box = YVMessageBox::make(YVTipsCatalog::onlineFileCopyOut());
        gate_.exec(*box);
        // Cleared only after the box has ended: a request made while it is up is dropped, not kept
        // for later.
        copyOutShowing_ = false;
    });
}

int YVWidgetTipsAlert::askConflict(YVConflictView& view, bool hasRow)
{
    // `view` is captured by reference; this holds because the caller waits in call() until the
    // dialog is done with it.
    return gate_.call([this, &view, hasRow] {
        YVConflictDialog dialog(YVTipsCatalog::conflict(hasRow), view);
        const int result = gate_.exec(dialog);
        // Anything but the two choices counts as closed, so a caller never sees a raw dialog code.
        return result == kConflictAnswerSkip || result == kConflictAnswerUseRecent ? result : kConflictAnswerClosed;
    });
}

int YVWidgetTipsAlert::showConflictAlertWithAccessoryView(YVConflictView& view)
{
    return askConflict(view, true);
}

int YVWidgetTipsAlert::showConflictAlertWithAccessoryView2(YVConflictView& view)
{
    // Only the flag for the catalogue's text differs from the variant above; dialog and answers
    // are the same.
    return askConflict(view, false);
}

int YVWidgetTipsAlert::showShareRootMissedAlert()
{
    return runTip(YVTipsCatalog::shareRootMissed());
}

int YVWidgetTipsAlert::showContinueSetingAlert()
{
    return runTip(YVTipsCatalog::continueSetting());
}

int YVWidgetTipsAlert::showOpenPrivateSecuritySettingAlert(const std::string& applicationName)
{
    return runTip(YVTipsCatalog::openPrivateSecuritySetting(applicationName));
}

int YVWidgetTipsAlert::showFullDiskSettingAlert()
{
    return runTip(YVTipsCatalog::fullDiskSetting());
}

int YVWidgetTipsAlert::showSystemExtensionConfigAlert()
{
    return runTip(YVTipsCatalog::systemExtensionConfig());
}

void YVWidgetTipsAlert::sheet(QWidget& window, const YVTipText& tipText, CompletionHandler handler)
{
    auto box = YVMessageBox::make(tipText, &window);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto* shown = box.release();
    // The slot runs long after this function has returned, so it copies the text and takes over
    // the handler instead of referring to the arguments. The box can still be read in the slot,
    // because deletion on close is deferred to the event loop.
    QObject::connect(shown, &QMessageBox::finished, shown,
                     [shown, text = tipText.informativeText, handler = std::move(handler)](int result) {
                         const int answer = YVMessageBox::answerOf(*shown, result);
                         YVLogInfo(YVLogCategoryUserAction, "sheet answered {}: {}", answer, text);
                         // Sheets that only inform pass an empty handler, and calling an empty
                         // std::function would throw.
                         if (handler)
                             handler(answer);
                     });
    // The window owns the sheet; it deletes itself once closed.
    shown->open();
}

void YVWidgetTipsAlert::popAlertForInvalidPath(QWidget& window)
{
    sheet(window, YVTipsCatalog::sheet("your choose folder can't sync"), {});
}

void YVWidgetTipsAlert::popAlertForMovefilesFailed(QWidget& window)
{
    sheet(window, YVTipsCatalog::sheet("sync fail unknown"), {});
}

void YVWidgetTipsAlert::popAlertForUnSelectedPath(QWidget& window)
{
    sheet(window, YVTipsCatalog::sheet("hybrid_foldersetting_location"), {});
}

void YVWidgetTipsAlert::popAlertForUnSelectedFolder(QWidget& window, CompletionHandler completionHandler)
{
    sheet(window, YVTipsCatalog::sheet("Setting_Close_Alert", "SYNC_alert_cancel"), std::move(completionHandler));
}

void YVWidgetTipsAlert::popAlertForChangedFolder(QWidget& window, CompletionHandler completionHandler)
{
    sheet(window, YVTipsCatalog::sheet("Setting_Close_NotSaving", "cancel btn title"), std::move(completionHandler));
}

void YVWidgetTipsAlert::showAutoKickoutOthersAlertFromWindow(QWidget& window, CompletionHandler completeHandler)
{
    sheet(window, YVTipsCatalog::sheet("Hybrid_setting_multilogout", "SYNC_alert_cancel"), std::move(completeHandler));
}
