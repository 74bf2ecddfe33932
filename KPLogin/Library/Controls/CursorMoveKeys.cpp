/*
 * Maps keys to list moves and works out where a move lands, leaving the moving itself to the
 * caller. The country list's table takes out the page keys and hands the rest to the general one.
 */
#include "KPLogin/Library/Controls/CursorMoveKeys.h"

#include <algorithm>

ListMove cursorMoveTableAction(ListKey key, bool commandOnly)
{
    // Tested before the switch, since there Up and Down become single steps whatever the modifier.
    if (key == ListKey::home || (key == ListKey::up && commandOnly))
        return ListMove::sideUp;
    if (key == ListKey::end || (key == ListKey::down && commandOnly))
        return ListMove::sideDown;
    switch (key) {
    case ListKey::down:
        return ListMove::stepDown;
    case ListKey::up:
        return ListMove::stepUp;
    case ListKey::pageDown:
        return ListMove::pageDown;
    case ListKey::pageUp:
        return ListMove::pageUp;
    case ListKey::enter:
        return ListMove::doubleAction;
    default:
        return ListMove::pass;
    }
}

ListMove countryCodeTableAction(ListKey key, bool commandOnly)
{
    if (key == ListKey::pageDown || key == ListKey::pageUp)
        return ListMove::swallow;
    return cursorMoveTableAction(key, commandOnly);
}

ListMove notResponseTableAction(ListKey key)
{
    return key == ListKey::up || key == ListKey::down ? ListMove::swallow : ListMove::pass;
}

int nextStepRow(int current, int rowCount, bool downwards)
{
    return downwards ? std::min(rowCount - 1, current + 1) : std::max(current - 1, 0);
}

double nextPageOrigin(double contentHeight, double visibleHeight, double origin, bool downwards)
{
    // Content of 1000 with 300 visible and origin 600 moves to min(700, 900) = 700; the outer max
    // holds content shorter than the view at 0.
    if (downwards)
        return std::max(0.0, std::min(contentHeight - visibleHeight, origin + visibleHeight));
    return std::max(origin - visibleHeight, 0.0);
}

int CursorMoveState::takeCurrentRow(int selectedRow)
{
    // Read before the reset, so a set startRow serves one move and later calls fall back to
    // selectedRow.
    const int row = startRow.value_or(selectedRow);
    startRow.reset();
    return row;
}
