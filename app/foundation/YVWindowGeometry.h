#pragma once

// Window geometry without a window system: points, sizes and rectangles with y growing upwards (the origin
// of a rectangle is its bottom-left corner). Views convert from their toolkit's coordinates.

struct YVPoint
{
    double x = 0;
    double y = 0;
    bool operator==(const YVPoint&) const = default;
};

struct YVSize
{
    double width = 0;
    double height = 0;
};

struct YVRect
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double left() const { return x; }
    double right() const { return x + width; }
    double bottom() const { return y; }
    double top() const { return y + height; }
};
