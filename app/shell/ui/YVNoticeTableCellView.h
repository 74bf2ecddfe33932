#pragma once

// One row of the notice list: "[kind] title", the unread badge and the start date, on white, the hover
// colour while the mouse is over it after a click or an entry, or the selected colour.

#include "app/shell/YVNoticeListDocument.h"

#include <QString>
#include <QWidget>

class QLabel;

class YVNoticeTableCellView : public QWidget
{
public:
    explicit YVNoticeTableCellView(QWidget* parent = nullptr);

    void bind(const YVNoticeListDocument::Row& row);
    void setIsSelected(bool selected);
    // Sets or clears the mouse-over flag and redraws.
    void setMouseEntered(bool entered);
    bool mouseEntered() const { return mouseEnterd_; }
    QColor backgroundColor() const;

    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* badgeView() const { return badgeView_; }
    QLabel* dateLabel() const { return dateLabel_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool isSelected_ = false;
    bool mouseEnterd_ = false;
    QLabel* titleLabel_ = nullptr;
    QLabel* badgeView_ = nullptr;
    QLabel* dateLabel_ = nullptr;
    // The whole title, cut to the label's width whenever that changes.
    QString title_;
};
