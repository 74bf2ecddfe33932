#include "app/ui/widgets/YVMessageBox.h"

#include "app/ui/model/YVAlert.h"
#include "app/ui/widgets/YVModalGate.h"
#include "platform/core/LocalizedStrings.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace {

constexpr const char* kAnswerProperty = "yvAnswer";

// Callers hand keys of the string tables or texts of their own (a format already filled); a text no table
// holds stays as it is.
QString localized(const std::string& keyOrText)
{
    return QString::fromStdString(platform::LocalizedStrings::text(keyOrText));
}

} // namespace

std::unique_ptr<QMessageBox> YVMessageBox::make(const YVTipText& tipText, QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QString::fromStdString(YVTipsCatalog::productName()));
    // An alert without a title of its own reads its message as the box's text.
    if (tipText.messageText.empty()) {
        box->setText(localized(tipText.informativeText));
    } else {
        box->setText(localized(tipText.messageText));
        box->setInformativeText(localized(tipText.informativeText));
    }
    auto* first = box->addButton(localized(tipText.firstButton), QMessageBox::AcceptRole);
    first->setProperty(kAnswerProperty, YVAlert::kFirstButton);
    box->setDefaultButton(first);
    if (!tipText.secondButton.empty()) {
        auto* second =
            box->addButton(localized(tipText.secondButton),
                           tipText.secondIsDestructive ? QMessageBox::DestructiveRole : QMessageBox::RejectRole);
        second->setProperty(kAnswerProperty, YVAlert::kSecondButton);
        // Escape takes the safe way out of a question whose other answer destroys something.
        if (tipText.secondIsDestructive)
            box->setEscapeButton(first);
    }
    if (tipText.bringsToFront)
        box->setWindowFlag(Qt::WindowStaysOnTopHint);
    return box;
}

int YVMessageBox::answerOf(const QMessageBox& box, int execResult)
{
    if (execResult == YVModalGate::kNoAnswer || !box.clickedButton())
        return YVModalGate::kNoAnswer;
    const auto answer = box.clickedButton()->property(kAnswerProperty);
    return answer.isValid() ? answer.toInt() : YVModalGate::kNoAnswer;
}
