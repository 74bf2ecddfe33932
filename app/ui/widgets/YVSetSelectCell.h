#pragma once

#include "app/ui/model/YVSetSelectOption.h"

#include <QWidget>

class QLabel;

// The row of one sidebar option: a background band, the title and a 1-unit line at the bottom.
class YVSetSelectCell final : public QWidget
{
public:
    explicit YVSetSelectCell(QWidget* parent = nullptr);

    void setOption(const YVSetSelectOption& option);
    const YVSetSelectOption& option() const { return option_; }
    // Highlighted: bold accent title on white; otherwise the sidebar's grey.
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return highlighted_; }
    QLabel* titleLabel() const { return titleLabel_; }
    // The sidebar's 1-unit separator (0xE9E9E9); the caller places it.
    static QWidget* makeLine(QWidget* parent);
    // The title's look: bold accent when highlighted, else 12 units in `normalStyle`.
    static void styleTitle(QLabel& title, bool highlighted, const QString& normalStyle);

private:
    YVSetSelectOption option_;
    QLabel* titleLabel_;
    QWidget* lineView_;
    bool highlighted_ = false;
};
