// The status row widget in five states, stacked into one screenshot.
#include "QtTestApplication.h"

#include "app/shell/YVTrayMenuSyncStatusView.h"
#include "app/shell/ui/YVTrayMenuSyncStatusWidget.h"

#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace {

// Each state fills the view at its own index, and the widget made from that view joins the column
// in the same order. The views are declared before the window, so they outlive the widgets that
// the window deletes with itself, and the vector has its full size from the start, so no view
// moves once a widget was built on it.
TEST(StatusRowWidget, Screenshot)
{
    const std::vector<std::function<void(YVTrayMenuSyncStatusView&)>> states{
        [](auto& row) { row.setImage("ic_complete", std::string("Up to date"), std::string("kim@example.com")); },
        [](auto& row) {
            row.setSyncingImageWithTitle(std::string("Syncing"),
                                         std::string("Quarterly plan (final, reviewed by the board).xlsx"));
            row.advanceFrame();
        },
        [](auto& row) { row.setImage("ic_pause", std::string("Sync paused"), std::string("kim@example.com")); },
        [](auto& row) { row.setImage("ic_error", std::string("3 items could not sync"), std::string("Show them")); },
        [](auto& row) { row.setImage("ic_networkError", std::string("No connection"), std::string("Retrying")); },
    };
    std::vector<YVTrayMenuSyncStatusView> rows(states.size());
    QWidget sheet;
    auto* layout = new QVBoxLayout(&sheet);
    layout->setSpacing(0);
    for (std::size_t i = 0; i < states.size(); ++i) {
        states[i](rows[i]);
        layout->addWidget(new YVTrayMenuSyncStatusWidget(rows[i]));
    }
    sheet.show();
    // One pass over the pending events lets the show and the layout take effect before the grab.
    QApplication::processEvents();
    const auto image = sheet.grab().toImage();
    std::filesystem::create_directories(YV_SCREENSHOT_DIR);
    // The directory macro has to be a string literal, because it is joined to the file name at
    // compile time.
    ASSERT_TRUE(image.save(QStringLiteral(YV_SCREENSHOT_DIR "/status_row.png")));
    EXPECT_TRUE(yvuitest::rendered(image));
}

} // namespace
