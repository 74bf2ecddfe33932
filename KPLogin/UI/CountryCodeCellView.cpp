/*
 * Paints one country row from the model's data and the state that picks its colours. The highlight
 * lives in this delegate rather than in the model, and setting it repaints nothing, so the view
 * must update its viewport after each change.
 */
#include "KPLogin/UI/CountryCodeCellView.h"

#include "KPLogin/UI/KPQtConvert.h"

#include <QPainter>

namespace kpui {

void CountryCodeCellView::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The highlight wins over the state stored in the model; at -1 it matches no valid row.
    const auto state = index.row() == highlightedRow_
                           ? CountryCodeCellType::mouseEntered
                           : static_cast<CountryCodeCellType>(index.data(kStateRole).toInt());
    const CountryCellLook look = countryCellLook(state);
    painter->save();
    painter->fillRect(option.rect, toQColor(look.fill));
    painter->setPen(toQColor(look.label));
    const QRect text = option.rect.adjusted(12, 0, -12, 0);
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, index.data(Qt::DisplayRole).toString());
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignRight, index.data(kCodeRole).toString());
    painter->restore();
}

QSize CountryCodeCellView::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
}

} // namespace kpui
