#pragma once

#include <optional>

// Where a row is brought to when a list scrolls to it, each with an offset in points.
struct ScrollPosition
{
    enum class Kind { top, bottom, center };
    Kind kind = Kind::top;
    double offset = 0;

    static ScrollPosition top(double offset = 0) { return {Kind::top, offset}; }
    static ScrollPosition bottom(double offset = 0) { return {Kind::bottom, offset}; }
    static ScrollPosition center(double offset = 0) { return {Kind::center, offset}; }
};

// The row's rectangle and the visible part of the list, vertically, in the list's coordinates.
struct TableScrollGeometry
{
    int rowCount = 0;
    double rowTop = 0;
    double rowHeight = 0;
    double visibleHeight = 0;
};

// The vertical origin the list scrolls to so that `row` stands at `toTableViewPosition`; none for a row outside
// the list or a combination that scrolls nothing (the offset of `toTableViewPosition` is not used).
std::optional<double> kpScrollTarget(int row, const TableScrollGeometry& geometry, ScrollPosition rowPosition,
                                     ScrollPosition toTableViewPosition);
// Whether the scroll may be animated for that combination.
bool kpScrollMayAnimate(ScrollPosition toTableViewPosition);
