#pragma once

// The update window's view: status line, explanation, progress bar and percentage, drawn from its
// YVUpdaterDocument and redrawn when the model changes.

#include <QWidget>

class QLabel;
class QProgressBar;
class YVUpdaterDocument;

class YVUpdaterWindow : public QWidget
{
public:
    // Binds itself to the document's hooks; the window lives as long as the document keeps it.
    explicit YVUpdaterWindow(YVUpdaterDocument& document);

    void refresh();

private:
    YVUpdaterDocument& document_;
    QLabel* statusLabel_ = nullptr;
    QLabel* descriptionLabel_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* progressLabel_ = nullptr;
};
