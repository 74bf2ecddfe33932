#include "app/ui/widgets/YVWidgetAlertPresenter.h"

#include "app/ui/model/YVTipsCatalog.h"
#include "app/ui/model/YVUIText.h"
#include "app/ui/widgets/YVMessageBox.h"
#include "app/ui/widgets/YVModalGate.h"

#include <QMessageBox>
#include <QWidget>

int YVWidgetAlertPresenter::present(const YVAlert& alert)
{
    const YVTipSpec spec{alert.title, alert.buttonTitle1, alert.buttonTitle2, alert.message, true};
    auto box = YVMessageBox::make(spec);
    const int result = gate_.exec(*box);
    return YVMessageBox::answerOf(*box, result);
}

void YVWidgetAlertPresenter::showAlertFromWindowTop(const std::string& text, QWidget& window)
{
    const YVTipSpec spec{YVTipsCatalog::productName(), YVUIText::text("OK"), {}, text, false};
    auto box = YVMessageBox::make(spec, &window);
    box->setIcon(QMessageBox::NoIcon);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setMinimumWidth(window.width());
    // The window owns the box and deletes it once it closes.
    box.release()->open();
}
