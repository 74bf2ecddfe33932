#pragma once

#include <chrono>
#include <optional>
#include <string>

// The status row at the top of the status menu, as fields a view draws: a still image or the syncing
// animation, a title line and a detail line, and the shared-folder migration flag (while set, syncing
// lines are not shown). Main thread only.
class YVTrayMenuSyncStatusView
{
public:
    // The syncing animation: its frames' image names end in 1 .. kSyncingFrameCount, swapped about ten
    // times a second (more than a menu icon redraws would be lost).
    static constexpr const char* kSyncingFramePrefix = "sync_processing_";
    static constexpr int kSyncingFrameCount = 2;
    static constexpr std::chrono::milliseconds kSyncingFrameInterval{100};

    // Stops the syncing animation, shows the still image and sets the lines that are given.
    void setImage(const std::string& image, const std::optional<std::string>& title,
                  const std::optional<std::string>& details);
    // Nothing while migrating; otherwise starts the syncing animation and sets the lines that are given.
    void setSyncingImageWithTitle(const std::optional<std::string>& title, const std::optional<std::string>& details);
    // Unless it already runs, clears the still image and runs the syncing animation.
    void startSyncingAnimation();
    // Only while it runs: the animation stops; the image stays empty until the next still image.
    void stopSyncingAnimation() { syncing_ = false; }
    // The next frame of the running animation (a tick of the view's timer); nothing when still.
    void advanceFrame();
    // The menu shows the row: a running animation's title goes back to `syncingTitle` (not while migrating).
    void viewWillShow(const std::string& syncingTitle);
    // The image to draw: the still image, or the animation's current frame.
    std::string imageToDraw() const;
    int frame() const { return frame_; }

    void setIsMigrating(bool migrating) { migrating_ = migrating; }
    bool isMigrating() const { return migrating_; }

    // Empty while the animation runs.
    const std::string& image() const { return image_; }
    const std::string& title() const { return title_; }
    const std::string& details() const { return details_; }
    bool isSyncing() const { return syncing_; }

    bool operator==(const YVTrayMenuSyncStatusView&) const = default;

private:
    std::string image_;
    std::string title_;
    std::string details_;
    bool syncing_ = false;
    bool migrating_ = false;
    int frame_ = 0;
};
