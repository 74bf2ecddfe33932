// Applying a selection end to end: the sync-setting pane's result (its trees ticked as a user ticks them)
// handed to the controller of the program started in process, against the local drive service. The next
// pass syncs exactly the ticked folders: a folder turned off leaves the sync root, one ticked arrives,
// and the drive keeps all of them.
#include "tests/e2e/FileTaskE2EFixture.h"

#include "app/database/YVDBMgr.h"
#include "app/database/YVLocalSyncInfo.h"
#include "app/ui/model/YVSyncSettingModel.h"
#include "platform/core/MainQueue.h"
#include "tests/ui/model/SyncAlertsScript.h"
#include "tests/ui/model/SyncTreeFixture.h"

#include <functional>
#include <future>

namespace {

using namespace e2etest;
using namespace yvsynctreetest;

class SelectionApply : public FileTaskE2E
{
protected:
    // The drive holds three folders with one file each, nothing else.
    void SetUp() override
    {
        FileTaskE2E::SetUp();
        if (HasFatalFailure())
            return;
        const std::string rootKey = control().personalRootKey();
        for (const auto& item : control().tree(rootKey))
            if (item.at("parentKey") == rootKey)
                control().remove(item.at("resourceKey").get<std::string>());
        for (const char* name : {"Keep", "Drop", "Add"}) {
            const auto folder = control().makeFolder(rootKey, name);
            keys_[name] = folder.at("resourceKey").get<std::string>();
            control().makeFile(keys_[name], std::string(name) + ".txt", name);
        }
    }

    // The pane over the stored configuration, its My Drive tab holding the drive's three folders as a
    // finished load hands them over.
    std::unique_ptr<YVSyncSettingModel> pane()
    {
        auto facts = YVSyncSettingFacts::live();
        facts.storedRoot = [this] { return std::optional(syncRoot().string()); };
        facts.userResourceLocation = [] { return std::int64_t{0}; };
        const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr();
        auto rows = database ? database->getConfigInfoList().value_or(std::vector<YVLocalSyncInfo>{})
                             : std::vector<YVLocalSyncInfo>{};
        auto model = std::make_unique<YVSyncSettingModel>(syncRoot().string(), rows, facts);
        model->setAlerts(&alerts_);
        std::vector<std::unique_ptr<TreeRecord>> folders;
        for (const char* name : {"Add", "Drop", "Keep"}) {
            auto made = record(YVTreeRecordType::Folder, name, std::string("/") + name + "/");
            made->resourceKey = keys_[name];
            const bool stored = std::any_of(rows.begin(), rows.end(), [&](const YVLocalSyncInfo& row) {
                return row.serverPath() == finderPath(std::string("/") + name);
            });
            made->checkstatus = stored ? YVCheckStatus::On : YVCheckStatus::Off;
            folders.push_back(std::move(made));
        }
        for (const auto target : {YVSyncTarget::Share, YVSyncTarget::Group, YVSyncTarget::Public})
            model->installTree(target, YVSyncTree::makeRoot(target, {}));
        model->installTree(YVSyncTarget::Personal, YVSyncTree::makeRoot(YVSyncTarget::Personal, std::move(folders)));
        return model;
    }

    // The pane lives on the main queue, as the preferences window's does on the GUI thread.
    static void onMain(const std::function<void()>& work)
    {
        if (platform::MainQueue::shared().isMainThread()) {
            work();
            return;
        }
        std::promise<void> done;
        platform::MainQueue::shared().post([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

    // Applies the pane's state as the preferences window does once the pane says yes.
    void apply(YVSyncSettingModel& model)
    {
        // The recompute runs beside the program's own pass: on a loaded machine it can take seconds.
        ASSERT_TRUE(model.waitForSelection(kE2EWait));
        ASSERT_TRUE(model.enableSynchronized());
        YVCoreSyncController::sharedInstance().startSyncWithSelectedPaths(model.selectedFoldersJson(),
                                                                          model.deletedFolders());
    }

    std::map<std::string, std::string> keys_;
    AlertsScript alerts_;
};

TEST_F(SelectionApply, TheNextPassSyncsExactlyTheTickedFolders)
{
    auto given = options();
    given.select = finderPath("/Keep");
    startProgram(given);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> keepOnly = {"/Keep/", "/Keep/Keep.txt 4"};
    ASSERT_TRUE(yvtest::waitFor([&] { return idle() && localTreeLines() == keepOnly; }, kE2EWait))
        << ::testing::PrintToString(localTreeLines());

    // Drop is ticked as well.
    onMain([&] {
        auto model = pane();
        auto& tree = *model->tree(YVSyncTarget::Personal);
        ASSERT_EQ(at(tree, "Keep").checkstatus, YVCheckStatus::On);
        model->click(YVSyncTarget::Personal, at(tree, "Drop"));
        apply(*model);
    });
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> keepAndDrop = {"/Drop/", "/Drop/Drop.txt 4", "/Keep/", "/Keep/Keep.txt 4"};
    ASSERT_TRUE(yvtest::waitFor([&] { return idle() && localTreeLines() == keepAndDrop; }, kE2EWait))
        << ::testing::PrintToString(localTreeLines());

    // Drop is turned off and Add ticked: the turn-off question is answered yes.
    alerts_.asked.clear();
    onMain([&] {
        auto model = pane();
        auto& tree = *model->tree(YVSyncTarget::Personal);
        ASSERT_EQ(at(tree, "Drop").checkstatus, YVCheckStatus::On);
        model->click(YVSyncTarget::Personal, at(tree, "Drop"));
        model->click(YVSyncTarget::Personal, at(tree, "Add"));
        apply(*model);
        EXPECT_EQ(model->deletedFolders(), std::vector<std::string>{finderPath("/Drop/")});
        std::vector<std::string> selected;
        for (const auto& folder : model->selectedFolders())
            selected.push_back(folder.fullPath);
        std::sort(selected.begin(), selected.end());
        EXPECT_EQ(selected, (std::vector<std::string>{finderPath("/Add"), finderPath("/Keep")}));
    });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(alerts_.asked.size(), 1u);
    const std::vector<std::string> keepAndAdd = {"/Add/", "/Add/Add.txt 3", "/Keep/", "/Keep/Keep.txt 4"};
    ASSERT_TRUE(yvtest::waitFor([&] { return idle() && localTreeLines() == keepAndAdd; }, kE2EWait))
        << ::testing::PrintToString(localTreeLines());

    // Nothing left the drive: turning a folder off only stops syncing it.
    EXPECT_EQ(serverTreeLines(), (std::vector<std::string>{"/Add/", "/Add/Add.txt 3", "/Drop/", "/Drop/Drop.txt 4",
                                                           "/Keep/", "/Keep/Keep.txt 4"}));
}

} // namespace
