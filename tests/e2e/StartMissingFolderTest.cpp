// A later start of the program when a folder of the sync settings vanished from disk: its row goes, and
// sync starts with what is left.
#include "tests/e2e/E2EFixture.h"

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVRootFolderWriteAccess.h"
#include "app/shell/YVHeadlessStart.h"

namespace {

using namespace e2etest;

class HeadlessRestart : public E2E
{
};

std::vector<std::string> restartSettingPaths()
{
    std::vector<std::string> paths;
    for (const auto& row : YVSyncDataBaseMgr::getSyncSettingList().value_or(std::vector<YVLocalSyncInfo>()))
        paths.push_back(row.serverPath());
    return paths;
}

TEST_F(HeadlessRestart, VanishedSelectedFolderLosesItsRowAndSyncStillStarts)
{
    std::string error;
    ASSERT_TRUE(YVHeadlessStart::start(options(), session_, error)) << error;
    EXPECT_EQ(restartSettingPaths(), std::vector<std::string>{"/My Drive.localized"});
    EXPECT_TRUE(YVHeadlessStart::stop(std::chrono::seconds(5), true));

    // Removed as its owner would: the read-only root's write bit lifted for it.
    YVRootFolderWriteAccess::withWriteAccess(syncRoot().string(), [&] { fs::remove_all(syncRoot() / kMyDriveName); });
    ASSERT_TRUE(YVHeadlessStart::start(options(), session_, error)) << error;
    EXPECT_TRUE(restartSettingPaths().empty());
    auto& controller = YVCoreSyncController::sharedInstance();
    EXPECT_TRUE(yvtest::waitFor([&] { return controller.isReadyForSync(); }, kE2EWait));
    EXPECT_FALSE(fs::exists(syncRoot() / kMyDriveName)) << "nothing is synced into the vanished folder";
    EXPECT_TRUE(YVHeadlessStart::stop(std::chrono::seconds(5), true));
}

} // namespace
