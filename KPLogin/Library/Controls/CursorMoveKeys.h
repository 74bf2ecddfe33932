#pragma once

#include <optional>

// The keys the keyboard-driven lists react to.
enum class ListKey { home, end, up, down, pageUp, pageDown, enter, other };

// What a list does for a key.
enum class ListMove {
    sideUp,   // to the first row
    sideDown, // to the last row
    stepUp,
    stepDown,
    pageUp,
    pageDown,
    doubleAction, // the list's choose action
    swallow,      // nothing at all
    pass          // the list's default handling
};

// The key table of a cursor-moving list; `commandOnly` is true when the only modifier held is the primary one
// (Ctrl here). Command-Up and Command-Down jump to the ends rather than step.
ListMove cursorMoveTableAction(ListKey key, bool commandOnly);
// The country list swallows the page keys.
ListMove countryCodeTableAction(ListKey key, bool commandOnly);
// The up and down arrows do nothing.
ListMove notResponseTableAction(ListKey key);

// The row one step from `current` in a list of `rowCount` rows, kept inside the list.
int nextStepRow(int current, int rowCount, bool downwards);
// The new vertical origin of a page move: H the content height, h the visible height, y the origin.
double nextPageOrigin(double contentHeight, double visibleHeight, double origin, bool downwards);

// The row a keyboard move starts from: `startRow` once when the owner set it (the chosen country when the list
// opens), otherwise the selected row.
class CursorMoveState
{
public:
    std::optional<int> startRow;
    int takeCurrentRow(int selectedRow);
};
