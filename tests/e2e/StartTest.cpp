// The program's start, in process against the demo account: the session reaches the server, the
// services are installed, the selection is written once per account, exactly one pass runs, and a stop
// releases it.
#include "tests/e2e/E2EFixture.h"

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/shell/YVHeadlessStart.h"

#include <regex>

namespace {

using namespace e2etest;

class HeadlessStart : public E2E
{
};

// "path kind localPath" of every sync-setting row.
std::vector<std::string> startSettingRows()
{
    std::vector<std::string> rows;
    for (const auto& row : YVSyncDataBaseMgr::getSyncSettingList().value_or(std::vector<YVLocalSyncInfo>()))
        rows.push_back(row.serverPath() + " " + std::to_string(row.syncInfoType) + " " + row.localPath());
    return rows;
}

TEST_F(HeadlessStart, SessionServicesAndSelection)
{
    std::string error;
    ASSERT_TRUE(YVHeadlessStart::start(options(), session_, error)) << error;

    // The session, host map and CA carry a request to the service, whose session rule is strict.
    EXPECT_TRUE(YVServerDataModel::getServerTime().has_value());
    EXPECT_EQ(YVCoreSyncController::sharedInstance().adminFilterList(), std::vector<std::string>{"exe"});

    const std::string root = syncRoot().string();
    EXPECT_EQ(startSettingRows(), std::vector<std::string>{"/My Drive.localized 0 " + root + "/My Drive.localized"});
    EXPECT_TRUE(fs::is_directory(syncRoot() / kMyDriveName));

    // Exactly one pass, which decides and then serves its queues until the stop.
    auto& controller = YVCoreSyncController::sharedInstance();
    EXPECT_TRUE(yvtest::waitFor([&] { return controller.isReadyForSync(); }, kE2EWait));
    // Passes are numbered through the life of the process: this test need not be its first start.
    const auto operations = controller.engineOperationNames();
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_TRUE(std::regex_match(operations.front(), std::regex("Opration[1-9][0-9]*"))) << operations.front();
    EXPECT_TRUE(YVHeadlessStart::stop(std::chrono::seconds(5), true));
    EXPECT_TRUE(controller.isOperationDealloc());
    EXPECT_TRUE(controller.engineOperationNames().empty());

    // An account with sync settings keeps them: the selection is for a first start only.
    auto again = options();
    again.select = "/Group Folder.localized";
    ASSERT_TRUE(YVHeadlessStart::start(again, session_, error)) << error;
    EXPECT_EQ(startSettingRows(), std::vector<std::string>{"/My Drive.localized 0 " + root + "/My Drive.localized"});
    EXPECT_TRUE(YVHeadlessStart::stop(std::chrono::seconds(5), true));
}

TEST_F(HeadlessStart, SelectionOutsideTheRootFoldersStartsNothing)
{
    auto wrong = options();
    wrong.select = "/Elsewhere/Documents";
    std::string error;
    EXPECT_FALSE(YVHeadlessStart::start(wrong, session_, error));
    EXPECT_NE(error.find("/Elsewhere/Documents"), std::string::npos) << error;
    EXPECT_TRUE(startSettingRows().empty());
}

} // namespace
