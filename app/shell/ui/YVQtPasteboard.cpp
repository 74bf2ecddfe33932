/*
 * Replaces the clipboard's whole content with the given text, which is read as UTF-8.
 */
#include "app/shell/ui/YVQtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

void YVQtPasteboard::setString(const std::string& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(text));
}
