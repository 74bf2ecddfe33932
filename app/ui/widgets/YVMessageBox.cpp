#include "app/ui/widgets/YVMessageBox.h"

#include "app/ui/model/YVAlert.h"
#include "app/ui/widgets/YVModalGate.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace {

constexpr const char* kAnswerProperty = "yvAnswer";

} // namespace

std::unique_ptr<QMessageBox> YVMessageBox::make(const YVTipSpec& spec, QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QString::fromStdString(YVTipsCatalog::productName()));
    box->setText(QString::fromStdString(spec.messageText));
    box->setInformativeText(QString::fromStdString(spec.informativeText));
    auto* first = box->addButton(QString::fromStdString(spec.firstButton), QMessageBox::AcceptRole);
    first->setProperty(kAnswerProperty, YVAlert::kFirstButton);
    box->setDefaultButton(first);
    if (!spec.secondButton.empty()) {
        auto* second = box->addButton(QString::fromStdString(spec.secondButton), QMessageBox::RejectRole);
        second->setProperty(kAnswerProperty, YVAlert::kSecondButton);
    }
    if (spec.bringsToFront)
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
