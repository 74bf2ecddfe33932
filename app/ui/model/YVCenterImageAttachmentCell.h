#pragma once

// An image set on a line of text (a badge after a menu title): no taller than the font's point size plus
// 4, scaled down with its proportions kept; a smaller image stays as it is.
class YVCenterImageAttachmentCell
{
public:
    static constexpr double kExtraHeight = 4.0;

    struct Size
    {
        double width = 0;
        double height = 0;
        bool operator==(const Size&) const = default;
    };

    static Size cellSize(Size image, double fontPointSize);
};
