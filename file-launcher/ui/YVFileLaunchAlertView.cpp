/*
 * Builds a warning box and runs it from the Qt event loop, so callers on other threads touch no
 * widget.
 */
#include "file-launcher/ui/YVFileLaunchAlertView.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QString>

std::unique_ptr<QMessageBox> YVFileLaunchAlertView::makeAlert(const std::string& title, const std::string& message)
{
    auto box = std::make_unique<QMessageBox>();
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QString::fromStdString(title));
    box->setText(QString::fromStdString(title));
    box->setInformativeText(QString::fromStdString(message));
    box->setStandardButtons(QMessageBox::Ok);
    // A message box sizes itself to its title; the explanation should not wrap into a narrow column.
    box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_informativelabel { min-width: 320px; }"));
    return box;
}

void YVFileLaunchAlertView::present(const std::string& title, const std::string& message)
{
    // Without an application object there is no event loop to show the box, so the alert is
    // dropped.
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return;
    // A queued connection defers the lambda even when the caller is already on the GUI thread. The
    // strings are captured by copy because they must outlive the call.
    QMetaObject::invokeMethod(
        application,
        [title, message] {
            const auto box = makeAlert(title, message);
            box->exec();
        },
        Qt::QueuedConnection);
}
