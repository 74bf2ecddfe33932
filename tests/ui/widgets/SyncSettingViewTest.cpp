// The sync-setting pane offscreen: tabs over the loaded trees, ticks through the check boxes, a level loaded
// when a folder opens, the chooser of the sync root's place, and the screenshot of My Drive.
#include "QtTestApplication.h"

#include "app/shell/ui/YVQtMainQueue.h"
#include "app/ui/model/YVUIText.h"
#include "app/ui/widgets/YVSyncSettingView.h"
#include "app/ui/widgets/YVSyncTreeItemModel.h"
#include "tests/ui/model/SyncTreeFixture.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabBar>
#include <QTreeView>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace yvsynctreetest;

// Roots of every tab: a few named folders each; My Drive is the fixture with "a" half ticked.
std::unique_ptr<TreeRecord> rootOf(YVSyncTarget target)
{
    using T = YVTreeRecordType;
    // Every branch ends in makeRoot, which takes over the folders. For My Drive they are first
    // moved out of the fixture's own root, which is then dropped.
    switch (target) {
    case YVSyncTarget::Personal: {
        auto tree = myDrive();
        auto children = std::move(tree->root().children);
        // The reference stays good when the list is moved into makeRoot below, because the record
        // is held by pointer and does not move itself. The half tick is set by hand, so three
        // values must agree: "a" is mixed, it counts one checked child, and its first child is on.
        auto& a = *children.front();
        a.checkstatus = YVCheckStatus::Mixed;
        a.checkedChildrenNum = 1;
        a.children.front()->checkstatus = YVCheckStatus::On;
        return YVSyncTree::makeRoot(target, std::move(children));
    }
    case YVSyncTarget::Share:
        return YVSyncTree::makeRoot(target, list(record(T::Folder, "Team notes", "/Team notes", YVCheckStatus::On)));
    case YVSyncTarget::Group:
        return YVSyncTree::makeRoot(target, list(record(T::Folder, "Sales", "/Sales")));
    // The Public tab lands here. One folder is off and one is on, which is why its root shows as
    // partially checked in the first test.
    default:
        return YVSyncTree::makeRoot(target, list(record(T::Folder, "Handbook", "/Handbook"),
                                                 record(T::Folder, "Designs", "/Designs", YVCheckStatus::On)));
    }
}

class SyncSettingView : public ::testing::Test
{
protected:
    // The queue is in place before a test body can make a pane, since the fixture is built first.
    SyncSettingView() { platform::MainQueue::setShared(&mainQueue_); }
    // This body runs before the members are destroyed, so the shared pointer is cleared while the
    // queue still exists.
    ~SyncSettingView() override { platform::MainQueue::setShared(nullptr); }

    // Builds a pane whose disk, account and service questions are answered by the lambdas below,
    // shows it, and returns it once all tabs have their trees. Tests can therefore read the item
    // models straight away. The flag is what the pane hears when it asks for personal storage.
    std::unique_ptr<YVSyncSettingView> makePane(bool personalStorage = true)
    {
        YVSyncSettingFacts facts;
        facts.storedRoot = [] { return std::optional<std::string>(); };
        facts.hasPersonalStorage = [personalStorage] { return personalStorage; };
        facts.loadRoot = [](YVSyncTarget target, const std::vector<YVLocalSyncInfo>&) { return rootOf(target); };
        // Stands in for loading one folder level and answers for whatever path it is asked: two
        // folders named after the opened one, the first ticked and the second not.
        facts.loadLevel = [](YVSyncTarget, const std::string& path, const std::string&, const std::string&,
                             YVCheckStatus, const std::vector<YVLocalSyncInfo>&) {
            // Takes the part after the last slash: "/b" gives "b", and the level then holds
            // "/b/b-1" and "/b/b-2". A path without a slash is used whole, because npos + 1 wraps
            // to 0.
            const auto name = path.substr(path.rfind('/') + 1);
            return std::make_pair(
                list(record(YVTreeRecordType::Folder, name + "-1", "/" + name + "/" + name + "-1", YVCheckStatus::On),
                     record(YVTreeRecordType::Folder, name + "-2", "/" + name + "/" + name + "-2")),
                false);
        };
        YVSyncRootLocationFacts location;
        location.volumeType = [](const std::string&) { return std::int64_t{0}; };
        location.isSpecialFolder = [](std::string_view) { return false; };
        location.storedRoot = [] { return std::optional<std::string>(); };
        location.locationRootName = [] { return std::string("Kalto Pemra Drive"); };
        location.fixedName = "Kalto Pemra Drive";
        auto pane = std::make_unique<YVSyncSettingView>(
            std::make_unique<YVSyncSettingModel>("/home/u/Kalto Pemra Drive", std::vector<YVLocalSyncInfo>{},
                                                 std::move(facts)),
            std::move(location));
        pane->resize(520, 440);
        pane->show();
        // A failed wait is recorded but does not stop here, as an ASSERT cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(yvuitest::processEventsUntil([&] { return pane->model().allTabsLoaded(); }));
        QApplication::processEvents();
        return pane;
    }

    YVQtMainQueue mainQueue_;
};

// Starts from one ticked folder of two, ticks the other through the item model as a check box
// would, and follows the change up to the root row and on into the list of selected folders.
TEST_F(SyncSettingView, OpensOnTheFirstTabWithFoldersAndTicksSpread)
{
    auto pane = makePane();
    EXPECT_EQ(pane->tabBar().count(), 4);
    EXPECT_EQ(pane->tabBar().tabText(0), QString::fromStdString(YVUIText::text("IDS_CONFIG_TAB_COMPANY")));
    EXPECT_EQ(pane->selectedTarget(), YVSyncTarget::Public);
    auto& drives = pane->itemModel(YVSyncTarget::Public);
    // The root is itself a row of the model, so the folders are read with it as their parent.
    const auto root = drives.index(0, 0);
    EXPECT_EQ(drives.rowCount(root), 2);
    EXPECT_EQ(drives.data(drives.index(0, 0, root)).toString(), QStringLiteral("Handbook"));
    EXPECT_EQ(drives.data(root, Qt::CheckStateRole).value<Qt::CheckState>(), Qt::PartiallyChecked);

    // A tick on the unchecked drive completes the root.
    ASSERT_TRUE(drives.setData(drives.index(0, 0, root), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(drives.data(root, Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    // The list of selected folders is read only after this wait has succeeded, since it need not
    // be up to date when setData returns.
    ASSERT_TRUE(pane->model().waitForSelection(std::chrono::seconds(5)));
    // Both drives, and what the other tabs hold checked: My Drive's "a/a1" and the shared folder.
    EXPECT_EQ(pane->model().selectedFolders().size(), 4u);
}

TEST_F(SyncSettingView, OpeningAFolderLoadsItsLevelUnderItsState)
{
    auto pane = makePane();
    pane->showTab(YVSyncTarget::Personal);
    auto& items = pane->itemModel(YVSyncTarget::Personal);
    auto& view = pane->treeView(YVSyncTarget::Personal);
    // A reference into the pane's own tree, so the wait below sees the record change when the
    // level arrives.
    auto& b = at(*pane->model().tree(YVSyncTarget::Personal), "b");
    // The row has to claim children before its level is waited for, or the view would offer
    // nothing to open.
    EXPECT_TRUE(items.hasChildren(items.indexOf(&b)));
    view.expand(items.indexOf(&b));
    ASSERT_TRUE(yvuitest::processEventsUntil([&] { return b.childrenLoaded; }));
    // Lets the view work off what the new rows have posted before its state is read.
    QApplication::processEvents();
    EXPECT_TRUE(view.isExpanded(items.indexOf(&b)));
    EXPECT_EQ(items.rowCount(items.indexOf(&b)), 2);
    // "b" is off, so the level's ticked folder comes unticked.
    EXPECT_EQ(b.children.front()->checkstatus, YVCheckStatus::Off);
}

TEST_F(SyncSettingView, ClickingAnEmptySharedFolderTabIsRefused)
{
    auto pane = makePane();
    // Replaces the loaded tree, which had "Team notes", with a root that has no folders.
    pane->model().installTree(YVSyncTarget::Share, YVSyncTree::makeRoot(YVSyncTarget::Share, {}));
    auto& items = pane->itemModel(YVSyncTarget::Share);
    QString shown;
    // The answerer must exist before the tick: setData does not return until the message box is
    // closed, and only the timer, firing while the box is up, can press its button.
    yvuitest::ModalAnswerer answerer([&shown](QWidget& modal) {
        auto* box = qobject_cast<QMessageBox*>(&modal);
        // Another kind of dialog stays up and is offered again at the next timer tick.
        if (!box)
            return false;
        // The text is taken before the click, which closes the box.
        shown = box->informativeText();
        box->buttons().front()->click();
        return true;
    });
    // A refused tick returns false, and by then the box has been shown and answered.
    EXPECT_FALSE(items.setData(items.index(0, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(shown, QString::fromStdString(YVUIText::text("IDS_CONFIG_NO_SHARED_FOLDER")));
    EXPECT_EQ(pane->model().tree(YVSyncTarget::Share)->root().checkstatus, YVCheckStatus::Off);
}

// With no personal storage, asking for the My Drive tab must leave the pane on the tab it was on,
// with the My Drive tree hidden.
TEST_F(SyncSettingView, WithoutPersonalStorageMyDriveIsLockedOut)
{
    auto pane = makePane(false);
    pane->showTab(YVSyncTarget::Personal);
    QApplication::processEvents();
    EXPECT_FALSE(pane->treeView(YVSyncTarget::Personal).isVisible());
    EXPECT_EQ(pane->selectedTarget(), YVSyncTarget::Public);
}

TEST_F(SyncSettingView, TheChooserProposesANewPlace)
{
    // The process id keeps test runs that go on at the same time out of each other's folders.
    const auto base = fs::temp_directory_path() / ("yv-chooser-" + std::to_string(::getpid()));
    fs::create_directories(base / "place");
    auto pane = makePane();
    pane->pathChooseBtnPressed();
    auto* panel = pane->openPanel();
    ASSERT_NE(panel, nullptr);
    // Qt's own dialog is needed here: its buttons are child widgets that the search below can
    // find, which a native dialog would not have.
    EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
    // The stored root's folder ("/home/u") is not on this computer: the chooser opens in the home folder, with
    // nothing typed in, and Select takes the folder shown.
    EXPECT_EQ(panel->directory().absolutePath(), QDir::homePath());
    QAbstractButton* select = nullptr;
    // The button is found by its translated label, so the test does not depend on where the dialog
    // puts it.
    for (auto* button : panel->findChildren<QAbstractButton*>())
        if (button->text() == QString::fromStdString(YVUIText::text("Select")))
            select = button;
    ASSERT_NE(select, nullptr);
    EXPECT_TRUE(select->isEnabled());
    panel->setDirectory(QString::fromStdString(base.string()));
    panel->selectFile(QString::fromStdString((base / "place").string()));
    // The dialog's accept is protected in QFileDialog, so it is called by name through the
    // meta-object.
    QMetaObject::invokeMethod(panel, "accept");
    // The pane adds the root folder's name to the chosen folder: picking "place" gives
    // "place/Kalto Pemra Drive".
    const auto expected = (base / "place" / "Kalto Pemra Drive").string();
    EXPECT_TRUE(yvuitest::processEventsUntil([&] { return pane->syncPath() == expected; }));
    EXPECT_EQ(pane->pathDetailLabel().text().toStdString(), expected);
    EXPECT_FALSE(fs::exists(expected)) << "the pane only proposes the place";

    // A reset goes back to the stored place and loads the trees again.
    pane->rallBackLastStatus();
    // The path is back as soon as the call returns, while the trees come later: first they count
    // as not loaded, then the wait sees them all again.
    EXPECT_EQ(pane->syncPath(), "/home/u/Kalto Pemra Drive");
    EXPECT_EQ(pane->pathDetailLabel().text(), QStringLiteral("/home/u/Kalto Pemra Drive"));
    EXPECT_FALSE(pane->model().allTabsLoaded());
    EXPECT_TRUE(yvuitest::processEventsUntil([&] { return pane->model().allTabsLoaded(); }));
    fs::remove_all(base);
}

TEST_F(SyncSettingView, Screenshot)
{
    auto pane = makePane();
    pane->showTab(YVSyncTarget::Personal);
    auto& items = pane->itemModel(YVSyncTarget::Personal);
    auto& tree = *pane->model().tree(YVSyncTarget::Personal);
    // The outer folder is opened first, since a row inside a closed folder would not show in the
    // picture.
    pane->treeView(YVSyncTarget::Personal).expand(items.indexOf(&at(tree, "a")));
    pane->treeView(YVSyncTarget::Personal).expand(items.indexOf(&at(tree, "a/<not in folder's files>")));
    QApplication::processEvents();
    const auto image = pane->grab().toImage();
    fs::create_directories(YV_SCREENSHOT_DIR);
    ASSERT_TRUE(image.save(QStringLiteral(YV_SCREENSHOT_DIR "/sync_setting_pane.png")));
    // Catches a pane that was saved without error but came out in one flat colour.
    EXPECT_TRUE(yvuitest::rendered(image));
}

} // namespace
