/*
 * Holds what the status row draws as plain state: syncing_ decides between the still image_ and
 * the numbered animation frame. Setting a still image ends the animation, and starting the
 * animation clears the still image.
 */
#include "app/shell/YVTrayMenuSyncStatusView.h"

void YVTrayMenuSyncStatusView::setImage(const std::string& image, const std::optional<std::string>& title,
                                        const std::optional<std::string>& details)
{
    syncing_ = false;
    image_ = image;
    if (title)
        title_ = *title;
    if (details)
        details_ = *details;
}

void YVTrayMenuSyncStatusView::setSyncingImageWithTitle(const std::optional<std::string>& title,
                                                        const std::optional<std::string>& details)
{
    // Leaves the image, both lines and the animation as they were.
    if (migrating_)
        return;
    startSyncingAnimation();
    if (title)
        title_ = *title;
    if (details)
        details_ = *details;
}

void YVTrayMenuSyncStatusView::startSyncingAnimation()
{
    // Repeated syncing updates keep the current frame instead of jumping back to the first.
    if (syncing_)
        return;
    image_.clear();
    syncing_ = true;
    frame_ = 0;
}

void YVTrayMenuSyncStatusView::advanceFrame()
{
    if (syncing_)
        frame_ = (frame_ + 1) % kSyncingFrameCount;
}

void YVTrayMenuSyncStatusView::viewWillShow(const std::string& syncingTitle)
{
    if (syncing_ && !migrating_)
        title_ = syncingTitle;
}

std::string YVTrayMenuSyncStatusView::imageToDraw() const
{
    // frame_ counts from 0 and image names from 1, so frame 1 draws "sync_processing_2".
    return syncing_ ? kSyncingFramePrefix + std::to_string(frame_ + 1) : image_;
}
