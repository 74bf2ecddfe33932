// Requests of the drive API clients end on worker threads that may still run while the process exits; the
// shared state they reach (paths and their resource locations, host rewriting, device keys, default
// headers) must still work then.
#include "app/rest/YVNetworkConfig.h"
#include "app/rest/YVNetworkProvider.h"
#include "app/serverapi/YVAPIFactory.h"
#include "app/serverapi/YVDomainConfig.h"
#include "app/serverapi/YVGroupFolderSource.h"
#include "app/serverapi/YVHTTPNetWorkMannager.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/serverapi/keys/DMPublicOCClass.h"
#include "tests/foundation/FreshProcess.h"
#include "tests/foundation/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace {

constexpr const char* kTeamFile = "Group Folder.localized/Team@g1.localized/a.txt";
constexpr const char* kMoveUrl = "https://files.example/rl/3/file/move.api";

bool sharedStateWorks()
{
    YVNetworkConfig::setResourceLocation(4);
    // Reached at exit too (a reference: there is nothing to compare).
    [[maybe_unused]] platform::HttpTransport& transport = YVNetworkProvider::shared().transport();
    return YVAPIFactory::factory().resourceLocation() == 3 &&
           YVAPIFactory::requestUrlWithResourceLocation(7, kMoveUrl) == "https://files.example/rl/7/file/move.api" &&
           YVResourceConfig::resourceLocationForPath(kTeamFile) == 5 &&
           YVNetworkConfig::resourceLocation() == std::optional<std::int64_t>(4) &&
           YVDomainConfig::domainPrefix() == std::optional<std::string>("stage") &&
           !DMPublicOCClass::getGuid().empty() && !DMPublicOCClass::sharedInstance().getTransactionKey().empty() &&
           YVHTTPNetWorkMannager::sharedManager().defaultHeaders().contains("trans-key") &&
           YVGroupFolderSource::shared() != nullptr;
}

TEST(ServerApiAtExit, SharedStateStillWorksWhileTheProcessExits)
{
    if (yvtest::inFreshProcess()) {
        yvtest::useThenExitAndCheck(
            [] {
                YVAPIFactory::setupFactory(3);
                YVResourceConfig::saveGroupResourceMapForServerList(nlohmann::json::array(
                    {{{"groupFolderName", "Team"}, {"groupId", "@g1"}, {"resourceLocation", 5}}}));
                YVDomainConfig::Sources underTestRunner;
                underTestRunner.underTestRunner = true;
                YVDomainConfig::load(underTestRunner);
                sharedStateWorks();
            },
            sharedStateWorks);
    }
    yvtest::TestHome home;
    std::filesystem::create_directories(home.home());
    const platform::ProcessResult result = yvtest::runThisTestInFreshProcess();
    EXPECT_TRUE(result.succeeded()) << result.describe();
}

} // namespace
