/*
 * Turns an alert record into a message box and the user's click into an answer number. The queued
 * path builds the box, lets the gate run it to its end, reports the check box state to the alert's
 * block and returns the answer. The window path goes round the gate and returns as soon as the box
 * is open, so it has no answer to give.
 */
#include "app/ui/widgets/YVWidgetAlertPresenter.h"

#include "app/ui/model/YVTipsCatalog.h"
#include "app/ui/model/YVUIText.h"
#include "app/ui/widgets/YVMessageBox.h"
#include "app/ui/widgets/YVModalGate.h"
#include "platform/core/LocalizedStrings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QWidget>

#include <algorithm>

int YVWidgetAlertPresenter::present(const YVAlert& alert)
{
    const YVTipText tipText{alert.title, alert.buttonTitle1,       alert.buttonTitle2, alert.message,
                            true,        alert.secondIsDestructive};
    auto box = YVMessageBox::make(tipText);
    // The box takes over the check box, so both go together when `box` leaves scope.
    if (!alert.checkBoxTitle.empty())
        box->setCheckBox(
            new QCheckBox(QString::fromStdString(platform::LocalizedStrings::text(alert.checkBoxTitle)), box.get()));
    const int result = gate_.exec(*box);
    const int answer = YVMessageBox::answerOf(*box, result);
    const bool answered = answer == YVAlert::kFirstButton || answer == YVAlert::kSecondButton;
    // The block hears the check box only after a real button press; an alert ended without one
    // reports no state. The box outlives its run here, so the check box can still be read.
    if (answered && box->checkBox() && alert.checkBoxBlock)
        alert.checkBoxBlock(box->checkBox()->isChecked());
    return answer;
}

void YVWidgetAlertPresenter::showAlertFromWindowTop(const std::string& text, QWidget& window)
{
    const YVTipText tipText{YVTipsCatalog::productName(), YVUIText::text("OK"), {}, text, false};
    auto box = YVMessageBox::make(tipText, &window);
    box->setIcon(QMessageBox::NoIcon);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // A message box sizes itself to its content and ignores a minimum width: a spacer across its grid
    // makes it as wide as the window.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        const auto margins = grid->contentsMargins();
        // The margins come off so that spacer and margins together match the window: 600 wide with
        // margins of 20 on the left and right gives 560. A window narrower than its margins gives
        // 0.
        const int width = std::max(0, window.width() - margins.left() - margins.right());
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
    // The window owns the box and deletes it once it closes.
    box.release()->open();
}
