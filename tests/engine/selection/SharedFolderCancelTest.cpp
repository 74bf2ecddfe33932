// An unshared folder's local copy: local work stays, placeholders go, the rest goes to the Trash; the
// notices about shared folders.
#include "tests/engine/selection/SelectionFixture.h"

#include "app/engine/YVSyncFileHandleHelper.h"
#include "app/foundation/YVDevice.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/localfolder/YVSparseFileManager.h"
#include "app/synctree/build/YVTreeBuildServices.h"

namespace {

using namespace selectiontest;

// Takes one shared folder away from the user and checks which of its files stay, which are deleted
// and which reach the Trash, first along the tree and along the disk, then for a folder without
// local work. What happens to a file follows from its database record, its content on disk and the
// failed items, so each test sets up these three before it calls the helper. The remaining tests
// feed the helper's smaller parts directly: the path comparison behind the failed items, and the
// notices with their shortened folder names.
constexpr const char* kCancelShare = "/Shared folder.localized/Proj";

class SharedFolderCancel : public SelectionFixture
{
protected:
    // Stores a failed item for a path below the sync root. The default code 3 makes an item the
    // user sees; the test of the retry marker passes 100 instead. A failed assertion leaves just
    // this helper, not the calling test.
    void failedItem(const std::string& relative, YVSyncTarget target, YVSyncFailCode code = 3)
    {
        YVFailItemInfo item;
        // The path is joined as text because "relative" begins with a slash: the path operator
        // would treat it as absolute and drop the root.
        item.setLocalPath(root.string() + relative);
        item.syncType = static_cast<std::int64_t>(target);
        item.errCode = code;
        ASSERT_TRUE(database->addFailItem(item));
    }
    // Makes a sparse file of the given size and its record. The parent folders come first, since
    // the file is created inside them.
    void placeholder(const std::string& relative, std::uint64_t size)
    {
        const fs::path path = root.string() + relative;
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(YVSparseFileManager::createSparseFileWith(path.string(), size));
        addRecord(relative, false);
    }
    // The share as nodes below the tree's root, mirroring the disk.
    std::shared_ptr<YVMergeFolder> shareNodes()
    {
        auto sharedRoot = treetest::folder(kShared);
        sharedRoot->setExistPos(YVExistPosition::Local, true);
        treeRoot_->addSubItem(sharedRoot);
        auto share = treetest::folder("Proj");
        share->setExistPos(YVExistPosition::Local, true);
        // Only the share's own node gets the sync type; the nodes mirrored below it are left
        // without one.
        share->setSyncType(YVSyncTarget::Share);
        sharedRoot->addSubItem(share);
        // The type is written out because the lambda calls itself, which a plain "auto" variable
        // could not do here.
        const std::function<void(const std::shared_ptr<YVMergeFolder>&, const fs::path&)> mirror =
            [&](const std::shared_ptr<YVMergeFolder>& folder, const fs::path& at) {
                // The nodes are read from the disk at this moment, so the files must be written
                // before shareNodes is called.
                for (const auto& entry : fs::directory_iterator(at)) {
                    const auto name = entry.path().filename().string();
                    if (entry.is_directory()) {
                        auto sub = treetest::folder(name);
                        sub->setExistPos(YVExistPosition::Local, true);
                        folder->addSubItem(sub);
                        mirror(sub, entry.path());
                    } else {
                        auto file = treetest::node(name);
                        file->setExistPos(YVExistPosition::Local, true);
                        folder->addSubItem(file);
                    }
                }
            };
        mirror(share, root.string() + kCancelShare);
        return share;
    }
};

TEST_F(SharedFolderCancel, LocalWorkAndTheFoldersOnItsWayStay)
{
    // Four files stay, each for a reason: x and failed.txt have a visible failed item of the
    // share, edited.txt no longer matches its record, and new.txt has no record. The folders
    // "docs2" and "s" stay because they lead to such files.
    const std::vector<std::string> expectedLocal = {
        "/Shared folder.localized/",
        "/Shared folder.localized/Proj/",
        "/Shared folder.localized/Proj/docs2/",
        "/Shared folder.localized/Proj/docs2/x 1",
        "/Shared folder.localized/Proj/edited.txt 6",
        "/Shared folder.localized/Proj/new.txt 3",
        "/Shared folder.localized/Proj/s/",
        "/Shared folder.localized/Proj/s/failed.txt 1",
    };
    // "docs" and "g" hold nothing to keep and go whole, while y.txt is taken out of "s", which
    // stays. The placeholders p.bin and e.bin are in neither list: they are deleted, and
    // "container", which held nothing else, goes with them.
    const std::vector<std::string> expectedTrash = {"/docs/",       "/docs/m.txt 1", "/g/",     "/g/z.txt 1",
                                                    "/retry.txt 1", "/synced.txt 1", "/y.txt 1"};
    // Both ways through the folder must give the same result, so the whole setup is repeated for
    // each.
    for (const bool alongTheTree : {false, true}) {
        SCOPED_TRACE(alongTheTree ? "along the tree" : "along the disk");
        // Trash, shared folder, failed items and records are all emptied, or leftovers of the
        // first round would show up in the second.
        fs::remove_all(home_.home() / ".local/share/Trash");
        fs::remove_all(root / kShared);
        fs::create_directories(root / kShared);
        ASSERT_TRUE(database->removeAllFailItems());
        ASSERT_TRUE(database->deleteAllItemsFromFileInfo());

        writeFile(std::string(kCancelShare) + "/synced.txt", "a");
        addRecord(std::string(kCancelShare) + "/synced.txt", false);
        writeFile(std::string(kCancelShare) + "/edited.txt", "b");
        addRecord(std::string(kCancelShare) + "/edited.txt", false);
        // Written again after its record was made: the file now has 6 bytes where the recorded one
        // had 1, which marks it as edited.
        writeFile(std::string(kCancelShare) + "/edited.txt", "edited");
        writeFile(std::string(kCancelShare) + "/new.txt", "new");
        writeFile(std::string(kCancelShare) + "/s/failed.txt", "f");
        addRecord(std::string(kCancelShare) + "/s/failed.txt", false);
        failedItem(std::string(kCancelShare) + "/s/failed.txt", YVSyncTarget::Share);
        writeFile(std::string(kCancelShare) + "/s/y.txt", "y");
        addRecord(std::string(kCancelShare) + "/s/y.txt", false);
        placeholder(std::string(kCancelShare) + "/s/p.bin", 4096);
        placeholder(std::string(kCancelShare) + "/container/e.bin", 100);
        writeFile(std::string(kCancelShare) + "/g/z.txt", "z");
        addRecord(std::string(kCancelShare) + "/g/z.txt", false);
        // This item belongs to a group, not to a share, so it does not protect z.txt.
        failedItem(std::string(kCancelShare) + "/g/z.txt", YVSyncTarget::Group);
        writeFile(std::string(kCancelShare) + "/docs/m.txt", "m");
        addRecord(std::string(kCancelShare) + "/docs/m.txt", false);
        writeFile(std::string(kCancelShare) + "/docs2/x", "x");
        addRecord(std::string(kCancelShare) + "/docs2/x", false);
        // "docs2" begins like "docs", so this item also checks that whole names are compared: it
        // keeps x but must not keep "docs".
        failedItem(std::string(kCancelShare) + "/docs2/x", YVSyncTarget::Share);
        // A failed item hidden behind the retry marker is not one the user sees: it keeps nothing.
        writeFile(std::string(kCancelShare) + "/retry.txt", "r");
        addRecord(std::string(kCancelShare) + "/retry.txt", false);
        failedItem(std::string(kCancelShare) + "/retry.txt", YVSyncTarget::Share, 100);

        if (alongTheTree) {
            YVSyncFileHandleHelper::handleCancelSharedFolder(shareNodes());
        } else {
            // The tree builder's call reaches the helper once the engine is made.
            controller().syncEngine();
            YVTreeBuildServices::shared().handleCancelSharedFolderPath(root.string() + kCancelShare);
        }
        // The other root folders are listed too, so the comparison is narrowed to the lines below
        // the shared root.
        std::vector<std::string> shared;
        for (const auto& line : localLines())
            if (line.starts_with("/Shared folder.localized/"))
                shared.push_back(line);
        EXPECT_EQ(shared, expectedLocal);
        EXPECT_EQ(trashLines(), expectedTrash);
    }
}

TEST_F(SharedFolderCancel, WithoutLocalWorkTheFolderGoesWholeAndAStoppedEngineStopsTheWalk)
{
    writeFile(std::string(kCancelShare) + "/a.txt", "a");
    addRecord(std::string(kCancelShare) + "/a.txt", false);
    writeFile(std::string(kCancelShare) + "/sub/b.txt", "bb");
    addRecord(std::string(kCancelShare) + "/sub/b.txt", false);
    // A failed item of another kind or of a folder that only shares the name's start protects nothing.
    failedItem(std::string(kCancelShare) + "/a.txt", YVSyncTarget::Group);
    writeFile("/Shared folder.localized/Proj2/k.txt", "k");
    failedItem("/Shared folder.localized/Proj2/k.txt", YVSyncTarget::Share);

    // With the engine marked as stopped, the walk must end before it touches a.txt. The flag is
    // taken back below, so that the same call then does its work.
    controller().setSyncEngineStoped(true);
    YVSyncFileHandleHelper::handleCancelSharedFolderPath(root.string() + kCancelShare);
    EXPECT_TRUE(fs::exists(root.string() + kCancelShare + "/a.txt"));

    controller().setSyncEngineStoped(false);
    YVSyncFileHandleHelper::handleCancelSharedFolderPath(root.string() + kCancelShare);
    // No path is a valid argument and does nothing.
    YVSyncFileHandleHelper::handleCancelSharedFolderPath(std::nullopt);
    EXPECT_FALSE(fs::exists(root.string() + kCancelShare));
    // With nothing to keep, the folder moves as one piece: the Trash shows "Proj" with its tree,
    // not the single files as in the mixed case.
    EXPECT_EQ(trashLines(), (std::vector<std::string>{"/Proj/", "/Proj/a.txt 1", "/Proj/sub/", "/Proj/sub/b.txt 2"}));
    EXPECT_TRUE(fs::exists(root / kShared / "Proj2/k.txt"));
}

TEST_F(SharedFolderCancel, FailedItemsUnderAPath)
{
    const std::string nfc = "/S/caf\xC3\xA9";
    // The same name in two spellings: one code point for the accented letter in the first, the
    // letter followed by a combining accent in the second. The bytes differ, so a plain comparison
    // would miss the item.
    const std::string nfd = YVUnicodeText::decomposed(nfc);
    const struct
    {
        const char* name;
        // Without a path there is no restriction, so any item counts as being under it.
        std::optional<std::string> path;
        std::string item;
        bool under;
    } cases[] = {
        {"the item itself", "/S/docs", "/S/docs", true},
        {"below", "/S/docs", "/S/docs/a/b", true},
        {"a name that only begins alike", "/S/docs", "/S/docs2/x", false},
        {"above", "/S/docs/a", "/S/docs", false},
        {"composed path, decomposed item", nfc, nfd + "/x", true},
        {"no path", std::nullopt, "/anything", true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        YVFailItemInfo item;
        item.setLocalPath(testCase.item);
        EXPECT_EQ(YVSyncFileHandleHelper::checkUnderPath(testCase.path, {item}), testCase.under);
    }
    // An empty list gives false, since there is no item that could lie under the path.
    EXPECT_FALSE(YVSyncFileHandleHelper::checkUnderPath(std::string("/S"), {}));
}

TEST_F(SharedFolderCancel, NoticesShortenLongFolderNamesAroundTheName)
{
    // The notices are limited to 40 characters here, which the expected texts below are worked out
    // for.
    RecordingNotices notices(40);
    const std::string longName = "Quarterly planning documents of the whole team 2026";
    YVSyncFileHandleHelper::deliverNotificationForCancelSharedFolder("Plans");
    YVSyncFileHandleHelper::deliverNotificationForCancelSharedFolder(longName);
    YVSyncFileHandleHelper::deliverNotificationForAddSharedFolder(longName, "Ann");
    // The flag picks the message: true reports changed content, false a changed permission.
    YVSyncFileHandleHelper::deliverNotification("Plans", true);
    YVSyncFileHandleHelper::deliverNotification(longName, false);
    const std::string product = YVDevice::sharedDevice().productName();
    const auto delivered = notices.delivered();
    ASSERT_EQ(delivered.size(), 5U);
    const std::string cancelMessage = YVSyncFileHandleHelper::localizedText("yorvi_shared_cancel_message");
    EXPECT_EQ(delivered[0], "\"Plans\" is no longer shared with you | " + cancelMessage + " | auto");
    // The text around the name takes 31 characters with its quotes, which leaves 9 of the 40: five
    // from the start, the ellipsis and three from the end. The literal is split because the digits
    // of "026" would otherwise be read as part of the hex escape before them.
    EXPECT_EQ(delivered[1], "\"Quart\xE2\x80\xA6"
                            "026\" is no longer shared with you | " +
                                cancelMessage + " | auto");
    // Characters are counted, not bytes: the ellipsis alone takes three bytes, so the byte length
    // of this title is 42.
    EXPECT_EQ(YVUserNotificationManager::characterCount(delivered[1].substr(0, delivered[1].find(" | "))), 40U);
    // This notice has no title, and its message carries the long name uncut.
    EXPECT_EQ(delivered[2], "(none) | Ann shared the folder \"" + longName + "\" with you | auto");
    EXPECT_EQ(delivered[3], product + " | The content of the shared folder \"Plans\" changed | auto");
    // The text around the name alone is wider than a notice: nothing to gain by cutting the name.
    EXPECT_EQ(delivered[4], product + " | Your permission on the shared folder \"" + longName + "\" changed | auto");
}

// The text around the part is never cut. In the second case it takes 10 of 20 characters, so the
// part gets the other 10: "abcde", the ellipsis and "mnop". The accented case has 4 left after the
// quotes: two letters, the ellipsis and one letter. If the text fits, the width is not positive,
// the part is not found or its surroundings fill the width, the text comes back unchanged.
TEST_F(SharedFolderCancel, OmissionKeepsTheTextAroundThePart)
{
    RecordingNotices notices(20);
    const struct
    {
        const char* name;
        std::string text;
        std::string part;
        double width;
        std::string expected;
    } cases[] = {
        {"fits", "say \"abc\" now", "abc", 20, "say \"abc\" now"},
        {"cut in the middle", "say \"abcdefghijklmnop\" now", "abcdefghijklmnop", 20,
         "say \"abcde\xE2\x80\xA6mnop\" now"},
        {"characters, not bytes", "\"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\"",
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 6, "\"\xC3\xA9\xC3\xA9\xE2\x80\xA6\xC3\xA9\""},
        {"the text around fills the width", "a long text around x that is long", "x", 10,
         "a long text around x that is long"},
        {"width not positive", "say \"abcdefghijklmnop\" now", "abcdefghijklmnop", 0, "say \"abcdefghijklmnop\" now"},
        {"part not in the text", "say \"abcdefghijklmnop\" now", "zzz", 5, "say \"abcdefghijklmnop\" now"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(YVUserNotificationManager::adjustStringOmit(testCase.text, testCase.part, testCase.width),
                  testCase.expected);
    }
    // Arguments are filled in from left to right. A "%@" inside an argument is not filled again,
    // and one without an argument stays in the text.
    EXPECT_EQ(YVSyncFileHandleHelper::formatted("%@ and %@, %@", {"a%@", "b"}), "a%@ and b, %@");
}

} // namespace
