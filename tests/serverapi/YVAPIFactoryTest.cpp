/*
 * Checks the request paths, URL rewrites and push hosts that the drive API's path factory hands
 * out. A table pairs each path function with its plain path and a rewrite type, and a small model
 * of the rewrite rule works out what every entry must become for several resource locations.
 * Further tests pin literal results, so a mistake shared by model and factory would still show.
 * The factory's location is process-wide state: a test sets it before asking for a path, and the
 * fixture puts it back to 0 afterwards.
 */
#include "app/serverapi/YVAPIFactory.h"
#include "app/serverapi/YVDeployHosts.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// One row of the table: a path function, its result at location 0, and how a location changes that
// result.
struct PathCase
{
    // Held as a callable, not a finished string, because the result depends on the location set at
    // the moment of the call.
    std::function<std::string()> make;
    const char* path;
    // 0 keeps the path whatever the location, 1 puts the location after a leading "/service", 2
    // puts it before a leading "/file". The prefix must match the type, since expectedPath cuts it
    // off by length.
    int type;
};

const PathCase kPaths[] = {
    {YVAPIFactory::getCMSInfoPath, "/service/user/get", 0},
    {YVAPIFactory::getCheckUploadPath, "/file/checkupload.api", 2},
    {YVAPIFactory::getServerTimePath, "/service/sync/getServerTime", 1},
    {YVAPIFactory::postShareFolderListPath, "/service/shared/list", 0},
    {YVAPIFactory::postSharingFolderListPath, "/service/share/list", 0},
    {YVAPIFactory::getGroupInfoPath, "/service/group/get", 1},
    {YVAPIFactory::getServiceDomainConfigPath, "/service/config/domain/get", 1},
    {YVAPIFactory::getServiceSharedInfoPath, "/service/shared/get", 1},
    {YVAPIFactory::postSharelinkCreate, "/service/shareLink/owner/create", 1},
    {YVAPIFactory::propfindCommandPath, "/service/file/get", 1},
    {YVAPIFactory::mkcolCommandPath, "/file/mkdir.api", 2},
    {YVAPIFactory::putCommandPath, "/file/upload.api", 2},
    {YVAPIFactory::getCommandPath, "/file/download.api", 2},
    {YVAPIFactory::lockCommandPath, "/service/file/lock", 1},
    {YVAPIFactory::unlockCommandPath, "/service/file/unlock", 1},
    {YVAPIFactory::deleteCommandPath, "/file/delete.api", 2},
    {YVAPIFactory::moveCommandPath, "/file/move.api", 2},
    {YVAPIFactory::refreshCookiePath, "/api/token/expiretime/refresh", 0},
    {YVAPIFactory::postGetFolderSize, "/service/file/getFolderSize", 1},
    {YVAPIFactory::postGetFilesSize, "/service/file/getFileSize", 1},
    {YVAPIFactory::getLegacyInfo, "/service/addon/file/getLegacyInfo", 1},
    {YVAPIFactory::postRemoveShare, "/service/shared/leave", 1},
    {YVAPIFactory::postCancelShare, "/service/share/cancel", 1},
    {YVAPIFactory::getSharelink, "/service/shareLink/owner/get", 1},
    {YVAPIFactory::deleteSharelink, "/service/shareLink/owner/delete", 1},
    {YVAPIFactory::parallelCheckUpload, "/file/parallel-checkupload.api", 2},
    {YVAPIFactory::parallelMultiUpload, "/file/parallel-upload.api", 2},
    {YVAPIFactory::parallelRelease, "/file/parallel-release.api", 2},
    {YVAPIFactory::syncFileCopy, "/file/copy.api", 2},
    {YVAPIFactory::syncFolderListPath, "/service/sync/folder/list", 1},
    {YVAPIFactory::syncNewFilesListPath, "/service/sync/file/list", 1},
    {YVAPIFactory::syncNewUpdateListPath, "/service/v2/sync/updateList", 1},
    {YVAPIFactory::getResourceList, "/service/sync/resource/list", 1},
    {YVAPIFactory::deletePermission, "/service/v2/group/permission/delete", 0},
    {YVAPIFactory::companyFolderList, "/service/addon/public-group/list", 0},
    {YVAPIFactory::getLockInfo, "/service/file/getLockInfo", 1},
};

// The path as the factory must give it for a location.
std::string expectedPath(const PathCase& c, int64_t location)
{
    // A string is needed for substr below; c.path is a bare pointer.
    const std::string path = c.path;
    const std::string n = std::to_string(location);
    // Location 0 means no segment at all, so "/rl/0" is never expected.
    if (location == 0 || c.type == 0)
        return path;
    // Drops the 8 characters of "/service": at location 3 "/service/file/lock" becomes
    // "/service/rl/3/file/lock".
    if (c.type == 1)
        return "/service/rl/" + n + path.substr(8);
    // Drops the 5 characters of "/file": at location 3 "/file/move.api" becomes
    // "/rl/3/file/move.api".
    return "/rl/" + n + "/file" + path.substr(5);
}

class YVAPIFactoryTest : public ::testing::Test
{
protected:
    // Runs after a failed test too, so no location leaks into later tests of the same process.
    void TearDown() override { YVAPIFactory::setupFactory(0); }
};

} // namespace

TEST_F(YVAPIFactoryTest, EveryPathForResourceLocations)
{
    for (int64_t location : {0, 2, 3, 5, 7}) {
        // Must come before the calls to make, which read this location.
        YVAPIFactory::setupFactory(location);
        for (const auto& c : kPaths)
            EXPECT_EQ(c.make(), expectedPath(c, location)) << c.path << " at location " << location;
    }
}

TEST_F(YVAPIFactoryTest, WorkedRewrites)
{
    YVAPIFactory::setupFactory(3);
    EXPECT_EQ(YVAPIFactory::syncFolderListPath(), "/service/rl/3/sync/folder/list");
    EXPECT_EQ(YVAPIFactory::putCommandPath(), "/rl/3/file/upload.api");
    EXPECT_EQ(YVAPIFactory::factory().generateAPI("", 1), "");
    // Type 0 wins over the factory's location, which is still 3 here.
    EXPECT_EQ(YVAPIFactory::factory().generateAPI("/service/x", 0), "/service/x");
    EXPECT_EQ(YVAPIFactory::factory().resourceLocation(), 3);
}

TEST_F(YVAPIFactoryTest, RequestUrlRewrite)
{
    YVAPIFactory::setupFactory(2);
    const std::string move = "https://files.example" + YVAPIFactory::moveCommandPath();
    // The URL carries "/rl/2"; the number found there is replaced, not joined by a second segment.
    EXPECT_EQ(YVAPIFactory::requestUrlWithResourceLocation(5, move), "https://files.example/rl/5/file/move.api");
    // Location 0 leaves the existing "/rl/2" in place and does not strip it.
    EXPECT_EQ(YVAPIFactory::requestUrlWithResourceLocation(0, move), move);
    // Every numeric segment changes, whatever its digit count or letter case, and "RL" comes out
    // in lower case. "/rl/a" stays because it holds no number.
    EXPECT_EQ(YVAPIFactory::requestUrlWithResourceLocation(7, "https://h/rl/12/file/x/RL/3/y/rl/a/z"),
              "https://h/rl/7/file/x/rl/7/y/rl/a/z");

    // Without a segment in the path (the factory's own location was 0) the connector's location does nothing.
    YVAPIFactory::setupFactory(0);
    const std::string plain = "https://h" + YVAPIFactory::lockCommandPath();
    EXPECT_EQ(YVAPIFactory::requestUrlWithResourceLocation(7, plain), plain);
}

TEST_F(YVAPIFactoryTest, ViewerAndPushHosts)
{
    EXPECT_EQ(YVAPIFactory::documentViewerWithResourceKey("K1"), "/forward?cmd=shortcut&page=documentViewer/K1");
    EXPECT_EQ(YVAPIFactory::mqttServerHost("jp1-alpha"), YVDeployHosts::kPushHostAlpha);
    EXPECT_EQ(YVAPIFactory::mqttServerHost("kr1-alpha"), YVDeployHosts::kPushHostAlpha);
    // The region matters for stage, where jp1 and kr1 get different hosts, while both alphas share
    // one.
    EXPECT_EQ(YVAPIFactory::mqttServerHost("jp1-stage"), YVDeployHosts::kPushHostRegionalStage);
    EXPECT_EQ(YVAPIFactory::mqttServerHost("kr1-stage"), YVDeployHosts::kPushHostStage);
    // A bare "stage" without a region prefix falls through to production.
    EXPECT_EQ(YVAPIFactory::mqttServerHost("stage"), YVDeployHosts::kPushHostProduction);
    EXPECT_EQ(YVAPIFactory::mqttServerHost(""), YVDeployHosts::kPushHostProduction);
    for (const char* environment : {"", "jp1-alpha", "kr1-stage", "real"})
        EXPECT_EQ(YVAPIFactory::mqttServerPort(environment), 443);
}
