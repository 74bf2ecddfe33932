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
    if (syncing_)
        return;
    image_.clear();
    syncing_ = true;
}
