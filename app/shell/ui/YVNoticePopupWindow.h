#pragma once

// The update popup's view: a green title band, the hint, the link to the details and the update and later
// buttons (no later button for a forced update). Clicks go to its YVNoticePopupDocument.

#include <QWidget>

class QLabel;
class QPushButton;
class YVNoticePopupDocument;

class YVNoticePopupWindow : public QWidget
{
public:
    explicit YVNoticePopupWindow(YVNoticePopupDocument& document);

    // The title band's text.
    void setTitle(const QString& title);
    void refresh();

    QPushButton* updateButton() const { return updateButton_; }
    QPushButton* laterButton() const { return laterButton_; }
    QLabel* urlLabel() const { return urlLabel_; }

private:
    YVNoticePopupDocument& document_;
    QLabel* windowTitle_ = nullptr;
    QLabel* hintLabel_ = nullptr;
    QLabel* urlLabel_ = nullptr;
    QPushButton* updateButton_ = nullptr;
    QPushButton* laterButton_ = nullptr;
};
