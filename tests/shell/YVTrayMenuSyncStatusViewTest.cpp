// The status row as data: still images, the syncing animation's frames, the migration mark and the
// syncing title when the menu opens.
#include "app/shell/YVTrayMenuSyncStatusView.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Drives a fresh status row through a short sequence of calls per case, then compares the image to
// draw, the title and the syncing flag. Each case carries its sequence as a lambda and its
// expected results as plain values, so a new state needs only a new entry. The cases step the
// animation by hand, which keeps the expected frame exact, and no row is shared, so their order
// does not matter.
struct RowCase
{
    const char* name;
    std::function<void(YVTrayMenuSyncStatusView&)> reach;
    std::string image;
    std::string title;
    bool syncing;
};

TEST(TrayMenuSyncStatusView, StatesAsATable)
{
    const std::vector<RowCase> cases{
        {"idle", [](auto& row) { row.setImage("ic_complete", std::string("Up to date"), std::string("kim")); },
         "ic_complete", "Up to date", false},
        {"syncing, frames advance",
         [](auto& row) {
             row.setSyncingImageWithTitle(std::string("Syncing"), std::nullopt);
             // Frames count from 1, so a single step from the start shows sync_processing_2.
             row.advanceFrame();
         },
         "sync_processing_2", "Syncing", true},
        {"frames wrap",
         [](auto& row) {
             row.setSyncingImageWithTitle(std::string("Syncing"), std::nullopt);
             // As many steps as there are frames make one full round, back to the first.
             for (int i = 0; i < YVTrayMenuSyncStatusView::kSyncingFrameCount; ++i)
                 row.advanceFrame();
         },
         "sync_processing_1", "Syncing", true},
        {"paused after syncing: a still image stops the animation",
         [](auto& row) {
             row.setSyncingImageWithTitle(std::string("Syncing"), std::nullopt);
             row.setImage("ic_pause", std::string("Paused"), std::nullopt);
             // This step must have no effect: the still image has already ended the syncing state.
             row.advanceFrame();
         },
         "ic_pause", "Paused", false},
        {"failed keeps the title when none is given",
         [](auto& row) {
             row.setImage("ic_cloud", std::string("Ready"), std::nullopt);
             // A missing title leaves "Ready" standing, and the third argument does not take its
             // place.
             row.setImage("ic_error", std::nullopt, std::string("3 items failed"));
         },
         "ic_error", "Ready", false},
        {"migrating: syncing requests change nothing",
         [](auto& row) {
             row.setImage("ic_cloud", std::string("Moving shared folders"), std::nullopt);
             // The mark comes after the still image, so the image and title already set are what
             // both later calls must leave alone.
             row.setIsMigrating(true);
             row.setSyncingImageWithTitle(std::string("Syncing"), std::string("x"));
             row.viewWillShow("Syncing");
         },
         "ic_cloud", "Moving shared folders", false},
        {"the menu opens while syncing: the syncing title returns",
         [](auto& row) {
             row.setSyncingImageWithTitle(std::string("3 of 7 files"), std::nullopt);
             row.startSyncingAnimation(); // a second start keeps the one running
             row.advanceFrame();
             // The passed title replaces "3 of 7 files", while the frame stays at 2: opening the
             // menu does not restart the animation.
             row.viewWillShow("Syncing");
         },
         "sync_processing_2", "Syncing", true},
    };
    for (const auto& rowCase : cases) {
        // All cases share the same three checks, so the trace tells which one failed.
        SCOPED_TRACE(rowCase.name);
        YVTrayMenuSyncStatusView row;
        rowCase.reach(row);
        EXPECT_EQ(row.imageToDraw(), rowCase.image);
        EXPECT_EQ(row.title(), rowCase.title);
        EXPECT_EQ(row.isSyncing(), rowCase.syncing);
    }
}

} // namespace
