#pragma once

#include "KPLogin/Controller/LoginScreenModel.h"

#include <QStyledItemDelegate>

namespace kpui {

// A row of the country list: the country's name and its dialling code, in the look of its state. The chosen
// country's row reads blue; the row under the pointer or the keyboard cursor is filled blue.
class CountryCodeCellView : public QStyledItemDelegate
{
public:
    static constexpr int kRowHeight = 32;
    // Item data roles of the list's model.
    static constexpr int kCodeRole = Qt::UserRole + 1;
    static constexpr int kStateRole = Qt::UserRole + 2;

    using QStyledItemDelegate::QStyledItemDelegate;

    // The row the pointer or keyboard highlights; -1 for none.
    void setHighlightedRow(int row) { highlightedRow_ = row; }
    int highlightedRow() const { return highlightedRow_; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int highlightedRow_ = -1;
};

} // namespace kpui
