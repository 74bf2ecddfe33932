/*
 * Turns key presses into selection steps, scrolling or the choose action. Rows have no stored
 * number: counting, lookup and the search for the selected row each walk down from the first item
 * through the visible ones, so a row number holds only until something expands or collapses. A
 * step therefore works out its numbers afresh and turns the result back into a model index before
 * selecting it. Home, End and the page keys move the scroll bar and leave the selection alone.
 */
#include "KPLogin/UI/CursorMoveOutlineView.h"

#include "KPLogin/Library/Controls/CursorMoveKeys.h"
#include "KPLogin/UI/CursorMoveTableView.h"

#include <QKeyEvent>
#include <QScrollBar>

namespace kpui {

CursorMoveOutlineView::CursorMoveOutlineView(QWidget* parent) : QTreeView(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

// Rows are counted as shown: the visible items from the top.
int CursorMoveOutlineView::rowCount() const
{
    int count = 0;
    for (QModelIndex index = model() ? model()->index(0, 0) : QModelIndex(); index.isValid(); index = indexBelow(index))
        ++count;
    return count;
}

QModelIndex CursorMoveOutlineView::indexOfRow(int row) const
{
    // A row past the last visible item gives an invalid index, and so does a missing model.
    QModelIndex index = model() ? model()->index(0, 0) : QModelIndex();
    for (int at = 0; at < row && index.isValid(); ++at)
        index = indexBelow(index);
    return index;
}

int CursorMoveOutlineView::selectedRow() const
{
    const QModelIndexList selected = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
    if (selected.isEmpty())
        return -1;
    int row = 0;
    for (QModelIndex index = model()->index(0, 0); index.isValid(); index = indexBelow(index), ++row) {
        if (index == selected.first())
            return row;
    }
    // Reached when the selected item lies under a collapsed parent, since the walk meets only
    // visible items; callers see the same -1 as for no selection.
    return -1;
}

void CursorMoveOutlineView::moveNextStep(bool directionFlag)
{
    const int rows = rowCount();
    if (rows == 0)
        return;
    int next = nextStepRow(selectedRow(), rows, directionFlag);
    // A group row is stepped over; upwards onto row 0 that is a group nothing moves.
    if (model()->hasChildren(indexOfRow(next))) {
        if (next == 0 && !directionFlag)
            return;
        next = nextStepRow(next, rows, directionFlag);
    }
    const QModelIndex index = indexOfRow(next);
    selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    setCurrentIndex(index);
    scrollTo(index);
}

void CursorMoveOutlineView::moveNextPage(bool directionFlag)
{
    QScrollBar* bar = verticalScrollBar();
    const double content = bar->maximum() + viewport()->height();
    bar->setValue(static_cast<int>(nextPageOrigin(content, viewport()->height(), bar->value(), directionFlag)));
}

void CursorMoveOutlineView::keyPressEvent(QKeyEvent* event)
{
    const ListKey key = listKeyOf(*event);
    const bool command = commandOnly(*event);
    if (key == ListKey::home || (key == ListKey::up && command)) {
        scrollToTop();
    } else if (key == ListKey::end || (key == ListKey::down && command)) {
        scrollToBottom();
    } else if (key == ListKey::down || key == ListKey::up) {
        moveNextStep(key == ListKey::down);
    } else if (key == ListKey::pageDown || key == ListKey::pageUp) {
        moveNextPage(key == ListKey::pageDown);
    } else if (key == ListKey::enter) {
        // Return counts as handled even with no action set, so it does not travel on to the parent
        // widget.
        if (doubleAction)
            doubleAction();
    } else {
        // Returns before the accept below, so the base class decides whether an unhandled key goes
        // on to the parent.
        QTreeView::keyPressEvent(event);
        return;
    }
    event->accept();
}

} // namespace kpui
