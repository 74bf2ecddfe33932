#pragma once

#include <QWidget>

class QLabel;

// One row of the questions list: the question's title.
class YVFAQCell final : public QWidget
{
public:
    explicit YVFAQCell(QWidget* parent = nullptr);

    QLabel* title() const { return title_; }

private:
    QLabel* title_;
};
