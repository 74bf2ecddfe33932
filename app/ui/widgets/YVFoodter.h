#pragma once

#include "app/ui/model/YVSetSelectOption.h"

#include <QWidget>

#include <functional>

class QLabel;

// The sidebar's FAQ banner at its bottom: a help icon and the title over a band, a line above; a click
// calls the handler.
class YVFoodter final : public QWidget
{
public:
    static constexpr int kHeight = 60;

    YVFoodter(std::function<void()> clickHandler, QWidget* parent = nullptr);

    void setOption(const YVSetSelectOption& option);
    const YVSetSelectOption& option() const { return option_; }
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return highlighted_; }
    QLabel* titleLabel() const { return titleLabel_; }
    // The title is two lines high for US English, one otherwise.
    static int titleHeight(const std::string& language) { return language == "en_US" ? 32 : 16; }
    void updateFrame(const std::string& language);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> clickHandler_;
    YVSetSelectOption option_;
    QLabel* imageView_;
    QLabel* titleLabel_;
    QWidget* lineView_;
    bool highlighted_ = false;
};
