// The preferences window's building blocks: the scroll view, the question row and the logged-in device row.
#include "QtTestApplication.h"

#include "app/rest/YVLoginDevice.h"
#include "app/ui/widgets/YVFAQCell.h"
#include "app/ui/widgets/YVScrollView.h"
#include "app/ui/widgets/YVSetAlreadyLoginCell.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

// Builds the device through decode, from the same three JSON fields for every caller, so only the
// key differs between devices. The check is an EXPECT because GoogleTest's ASSERT macros need a
// function that returns void.
YVLoginDevice loginDevice(const std::string& key)
{
    auto decoded = YVLoginDevice::decode(
        nlohmann::json{{"clientKey", key}, {"clientIp", "10.0.0.7"}, {"loginDate", 1765000000000}});
    EXPECT_TRUE(decoded.ok());
    return *decoded;
}

TEST(PreferenceCells, ScrollViewShowsItsOwnBackgroundBehindTheContent)
{
    YVScrollView view;
    view.resize(200, 120);
    const QColor background(0x20, 0x60, 0xc0);
    view.setBackgroundColor(background);
    auto* content = new QWidget;
    // Taller than the 120 pixels of the view, so the content has to scroll and the vertical bar
    // checked at the end must appear.
    content->setMinimumHeight(400);
    view.setContentWidget(content);
    // A content widget that filled its own background would cover the view's colour, and the pixel
    // read below would no longer be that of the view.
    EXPECT_FALSE(content->autoFillBackground());
    view.show();
    QApplication::processEvents();
    const auto image = view.grab().toImage();
    // (100, 60) is the middle of the 200 by 120 view, which lies over the content and away from
    // the scroll bar and the edges.
    EXPECT_EQ(image.pixelColor(100, 60), background);
    EXPECT_TRUE(view.verticalScrollBar()->isVisible());
}

TEST(PreferenceCells, FaqCellShowsItsTitle)
{
    YVFAQCell cell;
    cell.title()->setText(QStringLiteral("How do I choose what to sync?"));
    cell.resize(300, 30);
    cell.show();
    QApplication::processEvents();
    EXPECT_EQ(cell.title()->text(), QStringLiteral("How do I choose what to sync?"));
    EXPECT_TRUE(yvuitest::rendered(cell.grab().toImage()));
}

TEST(PreferenceCells, DeviceRowLogsOutItsDeviceOnlyWithABlockAndADevice)
{
    YVSetAlreadyLoginCell cell;
    EXPECT_EQ(cell.logoutButton()->text(), QStringLiteral("Log Out"));
    EXPECT_TRUE(cell.loginIPLabel()->styleSheet().contains(QStringLiteral("#999999")));

    // The clicks below go through all four states of block and device: neither, device only, both,
    // block only. Just the third may add a key, so the list must end with exactly one entry.
    std::vector<std::string> kickedOut;
    cell.logoutButton()->click(); // neither block nor device: nothing happens
    cell.setDevice(loginDevice("mac-42"));
    cell.logoutButton()->click(); // no block yet
    cell.setKickOutBlock([&](const YVLoginDevice& device) { kickedOut.push_back(device.clientKey()); });
    cell.logoutButton()->click();
    // Takes the device away while the block stays. A row that held on to the old device would
    // record "mac-42" a second time.
    cell.setDevice(std::nullopt);
    cell.logoutButton()->click();
    EXPECT_EQ(kickedOut, std::vector<std::string>{"mac-42"});
}

// The rows as the preferences window will stack them, inside the scroll view.
TEST(PreferenceCells, Screenshot)
{
    YVScrollView view;
    view.resize(360, 150);
    view.setBackgroundColor(QColor(0xf5, 0xf5, 0xf5));
    auto* content = new QWidget;
    // A layout constructed on the widget gives every row added to it that widget as parent, so the
    // rows need no deletion here.
    auto* rows = new QVBoxLayout(content);
    for (const char* question : {"How do I choose what to sync?", "Why is a file only online?"}) {
        auto* cell = new YVFAQCell;
        cell->title()->setText(QString::fromUtf8(question));
        rows->addWidget(cell);
    }
    auto* device = new YVSetAlreadyLoginCell;
    device->loginIPLabel()->setText(QStringLiteral("10.0.0.7  2025-12-06 05:46"));
    rows->addWidget(device);
    // The stretch takes the spare height, which keeps the rows together at the top.
    rows->addStretch();
    view.setContentWidget(content);
    view.show();
    QApplication::processEvents();
    const auto image = view.grab().toImage();
    // QImage::save does not create folders, so the folder has to exist first.
    std::filesystem::create_directories(YV_SCREENSHOT_DIR);
    ASSERT_TRUE(image.save(QStringLiteral(YV_SCREENSHOT_DIR "/preference_cells.png")));
    EXPECT_TRUE(yvuitest::rendered(image));
}

} // namespace
