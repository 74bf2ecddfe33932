// The pane's model: loads handed over on the main queue, the background recomputation and the apply check
// over a real sync root on disk.
#include "SyncAlertsScript.h"
#include "SyncTreeFixture.h"

#include "app/engine/seam/YVCoreSyncController.h"
#include "app/ui/model/YVSyncSettingModel.h"
#include "app/ui/model/YVUIText.h"
#include "platform/core/MainQueue.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace yvsynctreetest;

// Runs a real model over a temporary sync root, while the facts the model asks for are answered
// from the fields here. A typical test makes a model, clicks in its Personal tree and then reads
// the selection or runs the apply check; the questions raised on the way are collected in alerts_.
class SyncSettingModelTest : public ::testing::Test
{
protected:
    SyncSettingModelTest()
    {
        // The queue has to be in place before a model loads anything, as the loaded trees are
        // handed over on it.
        platform::MainQueue::setShared(&main_);
        // The process id keeps test processes that run side by side apart. Tests within one
        // process share the path, so it is emptied before use.
        root_ = fs::temp_directory_path() / ("yv-syncpane-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        for (const char* folder :
             {"My Drive.localized/a/a1", "My Drive.localized/a/a2", "My Drive.localized/ab", "My Drive.localized/c"})
            fs::create_directories(root_ / folder);
        std::ofstream(root_ / "My Drive.localized/a/f1.txt") << "one";
    }
    ~SyncSettingModelTest() override
    {
        fs::remove_all(root_);
        // main_ is a member and is destroyed after this body, so the shared pointer is cleared
        // here; otherwise it would be left dangling.
        platform::MainQueue::setShared(nullptr);
    }

    // The functions read the fields when they are called, so a test can still change unsynced_
    // after making the model. They capture this fixture, and a model must therefore not outlive
    // it.
    YVSyncSettingFacts facts()
    {
        YVSyncSettingFacts made;
        made.unsyncedFiles = [this] { return unsynced_; };
        made.failItems = [this] { return failed_; };
        made.storedRoot = [this] { return std::optional(root_.string()); };
        made.userResourceLocation = [] { return std::int64_t{0}; };
        made.hasPersonalStorage = [] { return true; };
        made.loadRoot = [](YVSyncTarget target, const std::vector<YVLocalSyncInfo>&) {
            // The other three tabs get a bare root, which is enough for them to count as loaded.
            if (target != YVSyncTarget::Personal)
                return YVSyncTree::makeRoot(target, {});
            // The fixture's folders and "ab", whose name only begins like "a".
            auto children = std::move(myDrive()->root().children);
            // Appended last, so it follows "c" in the tree; the selections expected below
            // therefore run a, c, ab.
            children.push_back(record(YVTreeRecordType::Folder, "ab", "/ab"));
            return YVSyncTree::makeRoot(target, std::move(children));
        };
        return made;
    }

    // The stored configuration: the whole of "a" and "ab".
    static std::vector<YVLocalSyncInfo> rows()
    {
        std::vector<YVLocalSyncInfo> made(2);
        made[0].setServerPath("/My Drive.localized/a");
        made[1].setServerPath("/My Drive.localized/ab");
        for (auto& row : made) {
            row.isDir = 1;
            // Differs from the tree's "key:/a", so a record's key tells whether it came from the
            // tree or from these rows.
            row.resourceKey = "stored";
        }
        return made;
    }

    // A model whose four tabs have loaded, "a" and "ab" checked as the configuration says.
    std::unique_ptr<YVSyncSettingModel> loadedModel()
    {
        auto model = std::make_unique<YVSyncSettingModel>(root_.string(), rows(), facts());
        model->setAlerts(&alerts_);
        model->showContent();
        // The trees arrive only while the queue is pumped. EXPECT is used because ASSERT returns
        // without a value, which does not compile in a function that has a result.
        EXPECT_TRUE(main_.runUntil([&] { return model->allTabsLoaded(); }, std::chrono::seconds(5)));
        auto& tree = *model->tree(YVSyncTarget::Personal);
        // loadRoot ignores the rows it is given and returns unchecked trees, so the stored ticks
        // are made by clicking.
        for (const char* name : {"a", "ab"})
            tree.click(at(tree, name));
        return model;
    }

    platform::PumpedMainQueue main_;
    fs::path root_;
    std::set<std::string> unsynced_;
    std::vector<YVFailItemInfo> failed_;
    AlertsScript alerts_;
};

TEST_F(SyncSettingModelTest, QuickRecomputationsRunAtMostTwiceAndTheLastWins)
{
    auto model = loadedModel();
    auto& tree = *model->tree(YVSyncTarget::Personal);
    // Twenty clicks leave "c" as it was, off. The click after the loop is the twenty-first and
    // turns it on, so finding "c" in the result shows that the last request won.
    for (int request = 0; request < 20; ++request) {
        tree.click(at(tree, "c"));
        model->updateSyncFolders();
    }
    tree.click(at(tree, "c"));
    model->updateSyncFolders();
    ASSERT_TRUE(model->waitForSelection(std::chrono::seconds(5)));
    // Runs whatever is still waiting on the main queue before the results are read.
    main_.runPending();
    // Twenty-one requests were made. The bound leaves room for one run already under way and one
    // more that takes in everything requested since.
    EXPECT_LE(model->recomputeRuns(), 2);
    std::vector<std::string> paths;
    for (const auto& folder : model->selectedFolders())
        paths.push_back(folder.fullPath);
    EXPECT_EQ(paths,
              (std::vector<std::string>{"/My Drive.localized/a", "/My Drive.localized/c", "/My Drive.localized/ab"}));
}

TEST_F(SyncSettingModelTest, ApplyCheckRefusesToDropUnsyncedOrFailedItems)
{
    struct Case
    {
        const char* name;
        std::set<std::string> unsynced;
        std::vector<std::string> failedPaths;
        bool allowed;
        std::string tip;
    };
    const std::vector<Case> cases = {
        {"a pending upload inside",
         {"/My Drive.localized/a/a1/new.txt"},
         {},
         false,
         YVUIText::text("uncheck_tips_syncing_subcontent")},
        {"a failed item inside",
         {},
         {"/My Drive.localized/a/f1.txt"},
         false,
         YVUIText::text("IDS_WARING_UNCHECK_REASON_FAILED")},
        {"a pending upload in a folder that only shares the prefix",
         {"/My Drive.localized/ab/new.txt"},
         {},
         true,
         YVUIText::format("SYNC_alert_drive_change_text", "\xE2\x80\x9C" "a" "\xE2\x80\x9D")},
    };
    for (const auto& testCase : cases) {
        unsynced_ = testCase.unsynced;
        failed_.clear();
        for (const auto& path : testCase.failedPaths) {
            YVFailItemInfo item;
            item.setServerPath(path);
            // substr(1) drops the leading "/". Joining an absolute path with operator/ would
            // discard root_ and leave just "/My Drive.localized/a/f1.txt".
            item.setLocalPath((root_ / path.substr(1)).string());
            failed_.push_back(item);
        }
        // The cases share alerts_, so questions left from the case before would upset the count of
        // one below.
        alerts_.asked.clear();
        auto model = loadedModel();
        auto& tree = *model->tree(YVSyncTarget::Personal);
        tree.click(at(tree, "a"));
        EXPECT_EQ(model->enableSynchronized(), testCase.allowed) << testCase.name;
        // Each case raises exactly one question, either the tip of a refusal or the turn-off
        // question. ASSERT stops before front() could be called on an empty list.
        ASSERT_EQ(alerts_.asked.size(), 1u) << testCase.name;
        EXPECT_EQ(alerts_.asked.front(), testCase.tip) << testCase.name;
        // A refusal ticks the folder again.
        EXPECT_EQ(at(tree, "a").checkstatus, testCase.allowed ? YVCheckStatus::Off : YVCheckStatus::On)
            << testCase.name;
        // The click on "a" took "a1" off with it, so a refusal has to restore the loaded children
        // as well as the folder itself.
        EXPECT_EQ(at(tree, "a/a1").checkstatus, testCase.allowed ? YVCheckStatus::Off : YVCheckStatus::On);
        if (testCase.allowed) {
            EXPECT_EQ(model->deletedFolders(), std::vector<std::string>{"/My Drive.localized/a/"});
        }
    }
}

// Without stored rows there is no folder to turn off, so even a waiting upload cannot hold the
// apply back and no question is due.
TEST_F(SyncSettingModelTest, AnEmptyConfigurationMayAlwaysBeApplied)
{
    auto model = std::make_unique<YVSyncSettingModel>(root_.string(), std::vector<YVLocalSyncInfo>{}, facts());
    model->setAlerts(&alerts_);
    // Installing the roots directly makes all four trees present without a load or a pumped queue.
    for (const auto target : {YVSyncTarget::Personal, YVSyncTarget::Share, YVSyncTarget::Group, YVSyncTarget::Public})
        model->installTree(target, YVSyncTree::makeRoot(target, {}));
    unsynced_ = {"/My Drive.localized/a/new.txt"};
    EXPECT_TRUE(model->isEmptySyncConfiguration());
    EXPECT_TRUE(model->enableSynchronized());
    EXPECT_TRUE(alerts_.asked.empty());
    EXPECT_TRUE(model->selectedFoldersJson().empty());
}

// Neither showContent nor installTree is called, so there is no tree to scan and the selection has
// to come from the rows. Taking absent trees for unchecked ones would turn off everything that is
// stored.
TEST_F(SyncSettingModelTest, ApplyingBeforeTheTreesCameKeepsTheStoredSelection)
{
    auto model = std::make_unique<YVSyncSettingModel>(root_.string(), rows(), facts());
    model->setAlerts(&alerts_);
    EXPECT_TRUE(model->enableSynchronized());
    std::vector<std::string> paths;
    for (const auto& folder : model->selectedFolders())
        paths.push_back(folder.fullPath);
    EXPECT_EQ(paths, (std::vector<std::string>{"/My Drive.localized/a", "/My Drive.localized/ab"}));
    EXPECT_TRUE(model->deleteArr().empty());
}

TEST_F(SyncSettingModelTest, ACheckedSelectionIsHandedOverAsTheControllerTakesIt)
{
    auto model = loadedModel();
    auto& tree = *model->tree(YVSyncTarget::Personal);
    // This only adds a folder. Nothing stored is turned off, so the apply check passes without a
    // question.
    tree.click(at(tree, "c"));
    EXPECT_TRUE(model->enableSynchronized());
    EXPECT_TRUE(alerts_.asked.empty());
    EXPECT_EQ(model->originPath(), root_.string());
    const auto json = model->selectedFoldersJson();
    ASSERT_EQ(json.size(), 3u); // a, c and ab; b stays off
    EXPECT_EQ(json[0]["fullPath"], "/My Drive.localized/a");
    // The key is the tree's and not the "stored" of the configuration row, so a loaded tree takes
    // precedence over the rows.
    EXPECT_EQ(json[0]["resourceKey"], "key:/a");
    EXPECT_EQ(json[0]["isFolder"], 1);
    EXPECT_EQ(json[0]["syncType"], 0);
    // The controller makes its configuration rows of them as they are.
    const auto stored = YVCoreSyncController::sharedInstance().getLocalSyncPathListBy(json);
    // The conversion keeps number, order and keys of the entries, which is why index 2 below is
    // still "ab".
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].serverPath(), "/My Drive.localized/a");
    EXPECT_EQ(stored[0].isDir, 1);
    EXPECT_EQ(stored[0].resourceKey, "key:/a");
    EXPECT_EQ(stored[2].serverPath(), "/My Drive.localized/ab");
}

} // namespace
