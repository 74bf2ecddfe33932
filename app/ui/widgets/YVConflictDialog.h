#pragma once

#include "app/ui/model/YVTipsCatalog.h"

#include <QDialog>

class YVConflictView;

// The conflict question: the question, the conflicting file's name, its local and server paths with size
// and date of each copy, the apply-to-all box (reported to the view's callback) and the two answers,
// "skip" (result YVAlert::kFirstButton) and "the newer wins" (kSecondButton).
class YVConflictDialog final : public QDialog
{
public:
    YVConflictDialog(const YVTipText& tipText, const YVConflictView& view, QWidget* parent = nullptr);
};
