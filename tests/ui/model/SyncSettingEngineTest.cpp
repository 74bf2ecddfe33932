// The apply check asks the engine's own task manager what is still unsynced, and the user's real sync
// database what failed: an upload waiting in the transfer queue or a failed item keeps its folder from being
// turned off, and not a folder that only shares its prefix.
#include "SyncAlertsScript.h"
#include "SyncTreeFixture.h"

#include "app/ui/model/YVSyncSettingModel.h"
#include "app/ui/model/YVUIText.h"
#include "platform/core/MainQueue.h"
#include "tests/engine/TaskManagerFixture.h"
#include "tests/ui/FailedItemsDatabase.h"

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace yvsynctreetest;

class SyncSettingEngine : public yvtest::TaskManagerFixture
{
protected:
    void SetUp() override
    {
        TaskManagerFixture::SetUp();
        platform::MainQueue::setShared(&main_);
        for (const char* folder : {"My Drive.localized/a", "My Drive.localized/ab"})
            fs::create_directories(syncRoot_.path() / folder);
    }
    void TearDown() override
    {
        platform::MainQueue::setShared(nullptr);
        TaskManagerFixture::TearDown();
    }

    // The live facts (the controller's unsynced files; with `failedFromDatabase` also the database's failed
    // items) over this test's sync root and a two-folder tree.
    std::unique_ptr<YVSyncSettingModel> paneWithBothFoldersTicked(bool failedFromDatabase = false)
    {
        auto facts = YVSyncSettingFacts::live();
        facts.storedRoot = [this] { return std::optional(syncRoot_.path().string()); };
        if (!failedFromDatabase)
            facts.failItems = [] { return std::vector<YVFailItemInfo>{}; };
        facts.userResourceLocation = [] { return std::int64_t{0}; };
        std::vector<YVLocalSyncInfo> rows(2);
        rows[0].setServerPath("/My Drive.localized/a");
        rows[1].setServerPath("/My Drive.localized/ab");
        auto model = std::make_unique<YVSyncSettingModel>(syncRoot_.path().string(), rows, facts);
        model->setAlerts(&alerts_);
        for (const auto target :
             {YVSyncTarget::Personal, YVSyncTarget::Share, YVSyncTarget::Group, YVSyncTarget::Public}) {
            if (target != YVSyncTarget::Personal) {
                model->installTree(target, YVSyncTree::makeRoot(target, {}));
                continue;
            }
            model->installTree(target,
                               YVSyncTree::makeRoot(target, list(record(YVTreeRecordType::Folder, "a", "/a"),
                                                                 record(YVTreeRecordType::Folder, "ab", "/ab"))));
        }
        auto& tree = *model->tree(YVSyncTarget::Personal);
        tree.click(tree.root());
        return model;
    }

    platform::PumpedMainQueue main_;
    yvtest::TempDir syncRoot_{"yv-syncpane-engine"};
    AlertsScript alerts_;
};

TEST_F(SyncSettingEngine, AWaitingUploadKeepsItsFolderOn)
{
    auto folder = std::make_shared<YVMergeFolder>();
    folder->setFolderInfo("a", 2);
    drive->addSubItem(folder);
    auto upload = std::make_shared<YVMergeFile>();
    upload->setFileInfo("new.txt", 3, std::nullopt, 1);
    upload->setSyncJob(static_cast<std::int64_t>(YVSyncJob::Upload));
    folder->addSubItem(upload);
    manager.setOperationQueueSuspended(true);
    manager.addSyncOperation(task(upload));
    ASSERT_EQ(YVCoreSyncController::sharedInstance().getUnsyncedFiles(),
              std::set<std::string>{"/My Drive.localized/a/new.txt"});

    // Turning "a" off is refused with the tip, and "a" is ticked again.
    auto model = paneWithBothFoldersTicked();
    auto& tree = *model->tree(YVSyncTarget::Personal);
    tree.click(at(tree, "a"));
    EXPECT_FALSE(model->enableSynchronized());
    EXPECT_EQ(alerts_.asked, std::vector<std::string>{YVUIText::text("uncheck_tips_syncing_subcontent")});
    EXPECT_EQ(at(tree, "a").checkstatus, YVCheckStatus::On);
    EXPECT_EQ(tree.root().checkstatus, YVCheckStatus::On);

    // Turning "ab" off is not held back by the upload in "a"; the turn-off question comes.
    alerts_.asked.clear();
    tree.click(at(tree, "ab"));
    EXPECT_TRUE(model->enableSynchronized());
    // The question names the folder that leaves this computer.
    EXPECT_EQ(alerts_.asked,
              std::vector<std::string>{YVUIText::format("SYNC_alert_drive_change_text", "\xE2\x80\x9C" "ab" "\xE2\x80\x9D")});
    EXPECT_EQ(model->deletedFolders(), std::vector<std::string>{"/My Drive.localized/ab/"});
    ASSERT_EQ(model->selectedFolders().size(), 1u);
    EXPECT_EQ(model->selectedFolders().front().fullPath, "/My Drive.localized/a");
}

TEST_F(SyncSettingEngine, AFailedItemInTheDatabaseKeepsItsFolderOn)
{
    yvuitest::FailedItemsDatabase database;
    std::ofstream(syncRoot_.path() / "My Drive.localized/a/f1.txt") << "one";
    // The row as a failed upload leaves it: paths relative to the sync root, the server path beside.
    YVFailItemInfo failed;
    failed.errCode = 36;
    failed.syncNo = static_cast<std::int32_t>(YVSyncJob::Upload);
    failed.syncType = static_cast<std::int64_t>(YVSyncTarget::Personal);
    failed.setLocalPath("/My Drive.localized/a/f1.txt");
    failed.setServerPath("/My Drive.localized/a/f1.txt");
    failed.resourceKey = "k-f1";
    failed.parentResourceKey = "k-a";
    failed.lastTime = 1'765'000'000;
    database.add(failed);
    ASSERT_EQ(database.allFailed().size(), 1u);

    // Turning "a" off is refused with the failed-items tip, and "a" is ticked again.
    auto model = paneWithBothFoldersTicked(true);
    auto& tree = *model->tree(YVSyncTarget::Personal);
    tree.click(at(tree, "a"));
    EXPECT_FALSE(model->enableSynchronized());
    EXPECT_EQ(alerts_.asked, std::vector<std::string>{YVUIText::text("IDS_WARING_UNCHECK_REASON_FAILED")});
    EXPECT_EQ(at(tree, "a").checkstatus, YVCheckStatus::On);

    // "ab" only shares the prefix: turning it off is asked, not refused.
    alerts_.asked.clear();
    tree.click(at(tree, "ab"));
    EXPECT_TRUE(model->enableSynchronized());
    // The question names the folder that leaves this computer.
    EXPECT_EQ(alerts_.asked,
              std::vector<std::string>{YVUIText::format("SYNC_alert_drive_change_text", "\xE2\x80\x9C" "ab" "\xE2\x80\x9D")});
    EXPECT_EQ(model->deletedFolders(), std::vector<std::string>{"/My Drive.localized/ab/"});
}

} // namespace
