/*
 * Works out the scroll origin that puts a point of a row at the top, middle or bottom of the
 * visible area, and whether the move may be animated.
 */
#include "KPLogin/Library/Controls/TableScroll.h"

#include <algorithm>

std::optional<double> kpScrollTarget(int row, const TableScrollGeometry& geometry, ScrollPosition rowPosition,
                                     ScrollPosition toTableViewPosition)
{
    if (geometry.rowCount <= 0 || row < 0 || row >= geometry.rowCount)
        return std::nullopt;
    const double top = geometry.rowTop;
    const double bottom = geometry.rowTop + geometry.rowHeight;
    // Capped so that an offset measured from the row's top does not pass its bottom.
    const double intoRow = std::min(rowPosition.offset, geometry.rowHeight);
    using Kind = ScrollPosition::Kind;
    switch (toTableViewPosition.kind) {
    case Kind::top:
        if (rowPosition.kind == Kind::top)
            return top + intoRow;
        break;
    case Kind::bottom:
        if (rowPosition.kind == Kind::top)
            return top - geometry.visibleHeight + intoRow;
        // Here the offset is used uncapped: a row from 500 to 520 in a view of 200 with offset 10
        // gives 520 - 200 + 10 = 330, leaving ten points below the row.
        if (rowPosition.kind == Kind::bottom)
            return bottom - geometry.visibleHeight + rowPosition.offset;
        break;
    case Kind::center:
        if (rowPosition.kind == Kind::top)
            return top - 0.5 * geometry.visibleHeight + intoRow;
        break;
    }
    return std::nullopt;
}

bool kpScrollMayAnimate(ScrollPosition toTableViewPosition)
{
    return toTableViewPosition.kind != ScrollPosition::Kind::bottom;
}
