// The failed-items window's rows from the user's real sync database: texts, help links, what is hidden,
// and clearing.
#include "app/ui/model/YVFailedItems.h"
#include "app/ui/model/YVUIText.h"
#include "platform/core/MainQueue.h"
#include "platform/core/NotificationCenter.h"
#include "tests/ui/FailedItemsDatabase.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace {

// Writes failed uploads into a test sync database and checks what the window's model makes of
// them. A row goes in through addFailed, getFailItems loads it, and rows, countLine and the link
// fields show the result; clear works the other way and changes the stored rows. Path shortening
// and the run-sync button need no database and are tested on the model alone. The clearing test
// also needs a shared main queue, pumped by hand, before its notification is counted.
TEST(FailedItems, RowsCarryTheTimeTextAndTheHelpLinkOfTheirCode)
{
    yvuitest::FailedItemsDatabase database;
    const std::string site = "https://help.example";
    const std::string names = site + "/jp/drive/upload-download/files-and-folders-cannot-be-uploaded/";
    // Codes without a help page are listed with nullopt rather than left out, so the map can serve
    // both as the source of the rows and as the expected answer for them.
    const std::map<YVSyncFailCode, std::optional<std::string>> links = {
        {17, names},
        {22, names},
        {35, names},
        {110, names},
        {36, site + "/jp/drive/drive-explorer/free-space-required-for-drive-installation-and-operation/"},
        {101, site + "/jp/drive/drive-explorer/can-not-connect-to-kalto-pemra-drive/"},
        {2, std::nullopt},
        {42, std::nullopt},
        {40, std::nullopt},
    };
    // This start time falls on 6 December 2025 in UTC, far enough from New Year that the year
    // check below holds in any time zone. The count goes up by one second per row.
    double time = 1'765'000'000;
    for (const auto& [code, link] : links)
        database.addFailed("/R/My Drive.localized/code " + std::to_string(code) + ".txt", code, 2, time++);
    // A tenth row is stored, but only the nine from the map may be shown and counted.
    database.addFailed("/R/My Drive.localized/retry.txt", kYVSyncFailCodeRetryMarker, 2, time);

    YVFailedItems items(YVFailedItems::Settings{site, site, {}});
    items.getFailItems();
    ASSERT_EQ(items.rows().size(), links.size()) << "the retry marker 100 is never shown";
    EXPECT_EQ(items.countLine(), YVUIText::format("tray_syncfail_info", std::to_string(links.size())));
    for (const auto& row : items.rows()) {
        // The code is read back from the file name, so the check does not depend on the order of
        // the rows. For "code 110.txt" the text after "code " is "110.txt", and stoll stops at the
        // dot and gives 110.
        const auto code = std::stoll(row.localPath.substr(row.localPath.find("code ") + 5));
        SCOPED_TRACE(code);
        EXPECT_EQ(row.link, links.at(code));
        EXPECT_EQ(row.viewDetail.has_value(), row.link.has_value());
        EXPECT_EQ(row.errorCode.has_value(), code != 40) << "40 is shown without text";
        EXPECT_EQ(row.lastTime.size(), std::string("yyyy.MM.dd HH:mm:ss").size());
        EXPECT_EQ(row.lastTime.substr(0, 5), "2025.");
    }
    EXPECT_EQ(YVFailedItems::folderOfRow(items.rows().front()), "/R/My Drive.localized");
    EXPECT_EQ(items.policyUrl(), site + "/de-syncfail-mac");
}

// Inside the sync root a path shows from its root folder on, by the folder's name; elsewhere it shows whole.
TEST(FailedItems, PathsShowFromTheirRootFolderOn)
{
    const std::string root = "/home/kim/Kalto Pemra Drive";
    // A folder's ".localized" ending is dropped, and a folder without it shows as it is. The last
    // case starts with the same characters as the root but goes on with "-other", so it lies
    // outside and must stay whole.
    const std::pair<std::string, std::string> cases[] = {
        {root + "/My Drive.localized/Reports/a.txt", "My Drive/Reports/a.txt"},
        {root + "/Shared folder.localized/Team/b.txt", "Shared folder/Team/b.txt"},
        {root + "/My Drive.localized", "My Drive"},
        {root + "/plain/c.txt", "plain/c.txt"},
        {"/elsewhere/d.txt", "/elsewhere/d.txt"},
        {root + "-other/e.txt", root + "-other/e.txt"},
    };
    for (const auto& [path, shown] : cases)
        EXPECT_EQ(YVFailedItems::displayPathOf(path, root), shown) << path;
    EXPECT_EQ(YVFailedItems::displayPathOf("/x/a.txt", ""), "/x/a.txt");
}

// The run-sync button's pass is the program's: without one the window cannot start it.
TEST(FailedItems, RunSyncStartsTheProgramsPass)
{
    int passes = 0;
    YVFailedItems::Settings settings;
    settings.runSync = [&passes] { ++passes; };
    YVFailedItems items(settings);
    EXPECT_TRUE(items.canRunSync());
    items.runSync();
    EXPECT_EQ(passes, 1);
    YVFailedItems without;
    EXPECT_FALSE(without.canRunSync());
    // Calling an empty std::function throws, so this passes only if runSync checks for a missing
    // pass itself.
    without.runSync();
}

TEST(FailedItems, ClearHidesTheRowsBehindTheRetryMarkerAndSaysSo)
{
    yvuitest::FailedItemsDatabase database;
    platform::PumpedMainQueue mainQueue;
    platform::MainQueue::setShared(&mainQueue);
    int notes = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        "YVSyncFailedNotification", [&notes](const platform::Notification&) { ++notes; });
    database.addFailed("/R/My Drive.localized/a.txt", 36, 2, 1'765'000'000);
    database.addFailed("/R/My Drive.localized/b.txt", 101, 3, 1'765'000'001);

    YVFailedItems items;
    items.getFailItems();
    ASSERT_EQ(items.rows().size(), 2u);
    EXPECT_TRUE(items.clear());
    EXPECT_TRUE(items.rows().empty());
    mainQueue.runPending();
    EXPECT_EQ(notes, 1);
    const auto stored = database.allFailed();
    ASSERT_EQ(stored.size(), 2u);
    // The rows stay in the database: codes 36 and 101 are both overwritten with the retry marker,
    // which is what hides them, and their sync number becomes 0.
    for (const auto& item : stored) {
        EXPECT_EQ(item.errCode, kYVSyncFailCodeRetryMarker) << item.localPath();
        EXPECT_EQ(item.syncNo, 0);
    }
    // A second model reads the database afresh, which shows that the rows are hidden by what is
    // stored and not just by the first model's emptied list.
    YVFailedItems again;
    again.getFailItems();
    EXPECT_TRUE(again.rows().empty()) << "cleared items come back only when they fail again";
    // The queue is a local object, so the shared pointer to it must be taken back before the test
    // ends.
    platform::MainQueue::setShared(nullptr);
}

} // namespace
