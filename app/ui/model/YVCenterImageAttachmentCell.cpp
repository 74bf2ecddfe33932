/*
 * Caps an image's height for a line of text: 40 by 32 at 12 points becomes 20 by 16.
 */
#include "app/ui/model/YVCenterImageAttachmentCell.h"

YVCenterImageAttachmentCell::Size YVCenterImageAttachmentCell::cellSize(Size image, double fontPointSize)
{
    const double allowed = fontPointSize + kExtraHeight;
    if (image.height <= allowed || image.height <= 0)
        return image;
    return {image.width * allowed / image.height, allowed};
}
