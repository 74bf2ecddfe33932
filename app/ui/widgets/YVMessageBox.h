#pragma once

#include "app/ui/model/YVTipsCatalog.h"

#include <memory>

class QMessageBox;
class QWidget;

// The warning message box of an alert or tip, and the answer it was closed with.
class YVMessageBox
{
public:
    static std::unique_ptr<QMessageBox> make(const YVTipText& tipText, QWidget* parent = nullptr);
    // YVAlert::kFirstButton or kSecondButton for the button pressed; the gate's kNoAnswer otherwise.
    static int answerOf(const QMessageBox& box, int execResult);
};
