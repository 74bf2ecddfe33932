// The failed-items window offscreen over the user's real sync database: sorting, the file manager asked on
// a bus of the test's own, clearing, and its screenshot.
#include "QtTestApplication.h"

#include "app/ui/widgets/YVFailedItemsDocument.h"
#include "platform/filemanager/ShowItems.h"
#include "platform/process/UrlOpener.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/StandInFileManager.h"
#include "tests/ui/FailedItemsDatabase.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include <sdbus-c++/sdbus-c++.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

QString cell(const QTableView& table, int row, int column)
{
    return table.model()->index(row, column).data().toString();
}

TEST(FailedItemsDocument, SortsDoubleClicksIntoTheFileManagerAndClears)
{
    yvtest::PrivateBus bus;
    // Without a bus there is no file manager to ask, so the test is skipped with the reason rather
    // than failed.
    if (bus.address().empty())
        GTEST_SKIP() << bus.failure();
    yvuitest::FailedItemsDatabase database;
    const auto folder = database.home() + "/Yorvi Drive/My Drive.localized/Reports 2026";
    std::filesystem::create_directories(folder);
    for (const auto* name : {"b.txt", "a.txt", "c.txt"})
        std::ofstream(folder + "/" + name) << name;
    // The times order the files differently from both their names and their insertion: newest
    // first is b, c, a, while by name they run a, b, c. A sort that did nothing would therefore
    // show.
    database.addFailed(folder + "/b.txt", 36, 2, 1'765'000'300);
    database.addFailed(folder + "/a.txt", 101, 2, 1'765'000'100);
    database.addFailed(folder + "/c.txt", 17, 2, 1'765'000'200);
    yvtest::StandInFileManager fileManager(bus.address());
    std::vector<std::string> opened;
    // Records the URL instead of opening it, and reports success.
    platform::UrlOpener::setOpener([&opened](const std::string& url) {
        opened.push_back(url);
        return true;
    });

    int passes = 0;
    YVFailedItems::Settings settings;
    settings.runSync = [&passes] { ++passes; };
    YVFailedItemsDocument window(settings);
    window.setBusAddress(bus.address());
    auto& table = window.tableView();
    ASSERT_EQ(table.model()->rowCount(), 3);
    // Newest first at the start; then by time and by item, either way.
    EXPECT_TRUE(cell(table, 0, YVFailedItemsDocument::kLocalPathColumn).endsWith("b.txt"));
    // Oldest first gives a (100), c (200), b (300), so the ends of the table swap against the
    // start.
    table.sortByColumn(YVFailedItemsDocument::kLastTimeColumn, Qt::AscendingOrder);
    EXPECT_TRUE(cell(table, 0, YVFailedItemsDocument::kLocalPathColumn).endsWith("a.txt"));
    EXPECT_TRUE(cell(table, 2, YVFailedItemsDocument::kLocalPathColumn).endsWith("b.txt"));
    table.sortByColumn(YVFailedItemsDocument::kLocalPathColumn, Qt::DescendingOrder);
    EXPECT_TRUE(cell(table, 0, YVFailedItemsDocument::kLocalPathColumn).endsWith("c.txt"));
    EXPECT_EQ(table.model()->index(0, YVFailedItemsDocument::kLocalPathColumn).data(Qt::ToolTipRole).toString(),
              QString::fromStdString(folder + "/c.txt"));

    // The row as displayed is the one opened: its folder with the item selected.
    window.doubleClick(table.model()->index(0, YVFailedItemsDocument::kLastTimeColumn));
    // After the descending sort by path, row 0 is c.txt although it was added last. A click that
    // used the stored order would show another file here.
    EXPECT_EQ(fileManager.shown(), std::vector<std::string>{platform::filemanager::fileUri(folder + "/c.txt")});
    // The file manager took the request, so the opener was not needed.
    EXPECT_TRUE(opened.empty());
    // An item no longer there: its folder opens.
    std::filesystem::remove(folder + "/a.txt");
    // The table is still sorted by path downwards (c, b, a), which puts the removed a.txt in row
    // 2.
    window.doubleClick(table.model()->index(2, YVFailedItemsDocument::kLastTimeColumn));
    EXPECT_EQ(opened.size(), 1u);

    // Sync Now starts the program's pass.
    window.findChild<QPushButton*>(QStringLiteral("runSyncButton"))->click();
    EXPECT_EQ(passes, 1);

    window.clear();
    EXPECT_EQ(table.model()->rowCount(), 0);
    // The opener holds a reference to the local list of URLs, so it is dropped before that list
    // ends.
    platform::UrlOpener::setOpener(nullptr);
}

// The rows are chosen to strain the layout: a very long file name, a question mark in a name,
// different root folders and different error numbers.
TEST(FailedItemsDocument, Screenshot)
{
    yvuitest::FailedItemsDatabase database;
    const std::string root = "/home/kim/Yorvi Drive";
    database.addFailed(root + "/My Drive.localized/Projects/2026/Budget planning for the next financial year "
                              "with every department's figures.xlsx",
                       17, 2, 1'765'800'000);
    database.addFailed(root + "/My Drive.localized/Photos/Holiday/IMG_2041.jpg", 36, 1, 1'765'801'000);
    database.addFailed(root + "/Shared folder.localized/Team/plans/roadmap.md", 101, 2, 1'765'802'000);
    database.addFailed(root + "/Group Folder.localized/Design/logo?.svg", 35, 2, 1'765'803'000);
    database.addFailed(root + "/My Drive.localized/notes.txt", 40, 2, 1'765'804'000);
    YVFailedItemsDocument window(YVFailedItems::Settings{});
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(window.tableView().model()->rowCount(), 5);
    // The placeholder must stay hidden as long as there are rows.
    EXPECT_FALSE(window.findChild<QLabel*>("placeholderField")->isVisible());
    const auto image = window.grab().toImage();
    // QImage::save does not create missing folders, so the folder has to exist first.
    std::filesystem::create_directories(YV_SCREENSHOT_DIR);
    ASSERT_TRUE(image.save(QStringLiteral(YV_SCREENSHOT_DIR "/failed_items.png")));
    EXPECT_TRUE(yvuitest::rendered(image));
}

} // namespace
