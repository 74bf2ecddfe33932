/*
 * Drives the lists by keyboard and mouse. A key event is reduced to a list key and a Ctrl flag, a
 * key table turns these into a move, and runMove carries it out or hands the key back to Qt.
 * Selection and highlight are separate: pointer movement changes only the highlight, while a step
 * or a jump to an end sets both to the same row. The highlight is kept in the cell delegate, so a
 * table without one simply shows none. The country list adds its own key table, choice on press
 * and a repeated selection after a jump.
 */
#include "KPLogin/UI/CursorMoveTableView.h"

#include "KPLogin/UI/CountryCodeCellView.h"
#include "platform/time/Clock.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

namespace kpui {

namespace {

constexpr auto kReselectDelay = std::chrono::milliseconds(500);

} // namespace

ListKey listKeyOf(const QKeyEvent& event)
{
    switch (event.key()) {
    case Qt::Key_Home:
        return ListKey::home;
    case Qt::Key_End:
        return ListKey::end;
    case Qt::Key_Up:
        return ListKey::up;
    case Qt::Key_Down:
        return ListKey::down;
    case Qt::Key_PageUp:
        return ListKey::pageUp;
    case Qt::Key_PageDown:
        return ListKey::pageDown;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return ListKey::enter;
    default:
        return ListKey::other;
    }
}

bool commandOnly(const QKeyEvent& event)
{
    // The keypad flag is masked out because Qt sets it for keys that belong to the keypad, so Ctrl
    // with a keypad arrow still counts; Ctrl+Shift does not.
    return (event.modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}

void kpScroll(QAbstractItemView& view, int row, ScrollPosition rowPosition, ScrollPosition toTableViewPosition)
{
    QAbstractItemModel* model = view.model();
    if (!model)
        return;
    const QRect rowRect = view.visualRect(model->index(row, 0));
    QScrollBar* bar = view.verticalScrollBar();
    // visualRect is relative to the viewport, so the scroll value is added to get the place in the
    // whole content: a row at -40 with the bar at 200 starts at 160. This needs a view that
    // scrolls per pixel, otherwise the two units differ.
    const TableScrollGeometry geometry{model->rowCount(), static_cast<double>(rowRect.top() + bar->value()),
                                       static_cast<double>(rowRect.height()),
                                       static_cast<double>(view.viewport()->height())};
    const auto target = kpScrollTarget(row, geometry, rowPosition, toTableViewPosition);
    if (!target)
        return;
    bar->setValue(static_cast<int>(*target));
}

CursorMoveTableView::CursorMoveTableView(QWidget* parent) : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    setShowGrid(false);
    // Without tracking, Qt sends move events only while a button is held, and the hover highlight
    // would not follow the pointer.
    setMouseTracking(true);
    // Scrolls in points, as the list's scroll positions are given.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
}

int CursorMoveTableView::selectedRow() const
{
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void CursorMoveTableView::selectOnly(int row)
{
    // An out-of-range row leaves the selection as it is, so callers may pass a row that has since
    // gone.
    if (!model() || row < 0 || row >= model()->rowCount())
        return;
    selectionModel()->select(model()->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    setCurrentIndex(model()->index(row, 0));
}

void CursorMoveTableView::highlight(int row)
{
    if (!cellView)
        return;
    cellView->setHighlightedRow(row);
    // The delegate only stores the row number. The whole viewport is repainted, which clears the
    // old row's look as well as drawing the new one.
    viewport()->update();
}

void CursorMoveTableView::dehighlight()
{
    highlight(-1);
}

void CursorMoveTableView::moveNextStep(bool directionFlag)
{
    const int rows = model() ? model()->rowCount() : 0;
    if (rows == 0)
        return;
    const int current = cursor.takeCurrentRow(selectedRow());
    const int next = nextStepRow(current, rows, directionFlag);
    dehighlight();
    // The row is brought into view before it is selected and highlighted, and both end on the same
    // row.
    scrollTo(model()->index(next, 0));
    selectOnly(next);
    highlight(next);
}

void CursorMoveTableView::moveNextPage(bool directionFlag)
{
    QScrollBar* bar = verticalScrollBar();
    // The bar's maximum is the content height less one viewport, so adding the viewport gives the
    // full height: 700 + 300 = 1000. Paging moves neither selection nor highlight.
    const double content = bar->maximum() + viewport()->height();
    bar->setValue(static_cast<int>(nextPageOrigin(content, viewport()->height(), bar->value(), directionFlag)));
}

void CursorMoveTableView::moveNextSide(bool directionFlag)
{
    const int rows = model() ? model()->rowCount() : 0;
    // The returned row is not used, because the target is an end of the list whatever row was
    // current.
    cursor.takeCurrentRow(selectedRow());
    dehighlight();
    if (rows == 0)
        return;
    directionFlag ? scrollToBottom() : scrollToTop();
    // With 50 rows a jump down lands on row 49, a jump up on row 0.
    const int row = directionFlag ? rows - 1 : 0;
    selectOnly(row);
    highlight(row);
}

bool CursorMoveTableView::runMove(ListMove move)
{
    switch (move) {
    case ListMove::sideUp:
    case ListMove::sideDown:
        // A virtual call, so the country list's override with its delayed selection runs from here
        // too.
        moveNextSide(move == ListMove::sideDown);
        return true;
    case ListMove::stepUp:
    case ListMove::stepDown:
        moveNextStep(move == ListMove::stepDown);
        return true;
    case ListMove::pageUp:
    case ListMove::pageDown:
        moveNextPage(move == ListMove::pageDown);
        return true;
    case ListMove::doubleAction:
        // The move counts as handled even when no action is set, so the key does not reach the
        // table's own handling.
        if (doubleAction)
            doubleAction();
        return true;
    case ListMove::swallow:
        return true;
    case ListMove::pass:
        break;
    }
    return false;
}

void CursorMoveTableView::keyPressEvent(QKeyEvent* event)
{
    if (runMove(cursorMoveTableAction(listKeyOf(*event), commandOnly(*event))))
        event->accept();
    else
        QTableView::keyPressEvent(event);
}

void CursorMoveTableView::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTableView::mouseDoubleClickEvent(event);
    if (doubleAction)
        doubleAction();
}

void CursorMoveTableView::mouseMoveEvent(QMouseEvent* event)
{
    QTableView::mouseMoveEvent(event);
    // rowAt gives -1 below the last row, which clears the highlight. The comparison avoids a
    // repaint for each pointer move within one row.
    const int row = rowAt(static_cast<int>(event->position().y()));
    if (cellView && cellView->highlightedRow() != row)
        highlight(row);
}

void CursorMoveTableView::leaveEvent(QEvent* event)
{
    QTableView::leaveEvent(event);
    dehighlight();
}

void CountryCodeTableView::mousePressEvent(QMouseEvent* event)
{
    // The base class selects the pressed row first, so the action called at the end already finds
    // the new selection.
    QTableView::mousePressEvent(event);
    // A press below the last row selects nothing: the owner keeps its country and still closes the list.
    if (!indexAt(event->position().toPoint()).isValid())
        selectionModel()->clearSelection();
    if (doubleAction)
        doubleAction();
}

void CountryCodeTableView::keyPressEvent(QKeyEvent* event)
{
    if (runMove(countryCodeTableAction(listKeyOf(*event), commandOnly(*event))))
        event->accept();
    else
        QTableView::keyPressEvent(event);
}

void CountryCodeTableView::moveNextSide(bool directionFlag)
{
    CursorMoveTableView::moveNextSide(directionFlag);
    if (!model() || model()->rowCount() == 0)
        return;
    // The list may be destroyed during the wait; the guarded pointer then reads as null and the
    // callback does nothing.
    QPointer<CountryCodeTableView> weakSelf = this;
    platform::Clock::shared().schedule(kReselectDelay, [weakSelf, directionFlag] {
        // The zero timer with the application object as context runs the selection in that
        // object's thread, whichever thread the clock calls back on.
        QTimer::singleShot(0, qApp, [weakSelf, directionFlag] {
            if (!weakSelf || !weakSelf->model() || weakSelf->model()->rowCount() == 0)
                return;
            // The row count is read again here, so after a change of model content the jump down
            // selects the last row of that moment.
            weakSelf->selectOnly(directionFlag ? weakSelf->model()->rowCount() - 1 : 0);
        });
    });
}

void NotResponseTableView::keyPressEvent(QKeyEvent* event)
{
    if (notResponseTableAction(listKeyOf(*event)) == ListMove::swallow) {
        // Accepted without any action, so neither the base table nor a parent widget gets the key.
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

} // namespace kpui
