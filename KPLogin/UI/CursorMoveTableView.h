#pragma once

#include "KPLogin/Library/Controls/CursorMoveKeys.h"
#include "KPLogin/Library/Controls/TableScroll.h"

#include <QTableView>

#include <functional>

namespace kpui {

class CountryCodeCellView;

// The list key of a Qt key and whether Ctrl is the only modifier.
ListKey listKeyOf(const QKeyEvent& event);
bool commandOnly(const QKeyEvent& event);

// Scrolls `row` of the list to the given place; a row outside the list does nothing.
void kpScroll(QAbstractItemView& view, int row, ScrollPosition rowPosition, ScrollPosition toTableViewPosition);

// A table the keyboard moves through one row, one page or to either end; Return sends its choose action.
class CursorMoveTableView : public QTableView
{
public:
    explicit CursorMoveTableView(QWidget* parent = nullptr);

    CursorMoveState cursor;
    // The choose action (a double click, Return, and in the country list a single click).
    std::function<void()> doubleAction;
    // The delegate that draws the highlighted row, when rows are country cells.
    CountryCodeCellView* cellView = nullptr;

    void moveNextStep(bool directionFlag);
    void moveNextPage(bool directionFlag);
    virtual void moveNextSide(bool directionFlag);
    void highlight(int row);
    int selectedRow() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // The row under the pointer takes the hover look; leaving the list returns it to rest.
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // Runs a move of the key table; false hands the key to the table's own handling.
    bool runMove(ListMove move);
    void selectOnly(int row);

private:
    void dehighlight();
};

// The country list: a single click chooses, the page keys do nothing, and a jump to an end is selected once
// more half a second later.
class CountryCodeTableView : public CursorMoveTableView
{
public:
    using CursorMoveTableView::CursorMoveTableView;
    void moveNextSide(bool directionFlag) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// A table that ignores the up and down arrows.
class NotResponseTableView : public QTableView
{
public:
    using QTableView::QTableView;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace kpui
