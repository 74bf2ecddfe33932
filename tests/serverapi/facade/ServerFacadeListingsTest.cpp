// Paged listings of the server facade against the local drive service: every entry is fetched once,
// page after page, and a failed walk hands back nothing and keeps the base time.
#include "tests/serverapi/facade/ServerFacadeFixture.h"

#include <set>

using namespace facadetest;

namespace {

// Judges the list calls of YVServerDataModel twice: by what they return and by the requests the
// local drive service logged. A test typically fills the drive through control(), clears the log
// so that the setup does not count, makes the call and then checks entries, page parameters or the
// base time. keysOf turns a list into a set of keys, so a repeated entry shows as a set smaller
// than the list. Failures are planted with addFault, whose times value limits how many requests it
// spoils; this separates a retried page from one given up.
class ServerFacadeListings : public ServerFacadeTest
{
protected:
    std::set<std::string> keysOf(const nlohmann::json& list)
    {
        std::set<std::string> keys;
        for (const auto& entry : list)
            keys.insert(entry.at("resourceKey").get<std::string>());
        return keys;
    }
};

TEST_F(ServerFacadeListings, CursorWalkFetchesEveryChildOnceInTwoPages)
{
    const auto folder = control().makeFolder(rootKey(), "big").at("resourceKey").get<std::string>();
    control().makeFiles(folder, 2500, "f-");
    control().clearRequests();

    std::optional<YVError> error;
    const auto list = YVServerDataModel::getResourceList(folder, std::int64_t{0}, &error);
    ASSERT_TRUE(list);
    EXPECT_FALSE(error);
    EXPECT_EQ(list->size(), 2500u);
    // The count alone would also hold if the second page repeated part of the first and left other
    // files out; distinct keys rule that out.
    EXPECT_EQ(keysOf(*list).size(), 2500u);
    const auto requests = control().requestsTo(kResourceListPath);
    ASSERT_EQ(requests.size(), 2u);
    // No cursor is known for the first request. The second must carry one, or it would ask for the
    // same entries again.
    EXPECT_FALSE(requests[0].param("cursor"));
    EXPECT_TRUE(requests[1].param("cursor"));
}

TEST_F(ServerFacadeListings, CursorWalkWithoutKeyOrWithAFailedPageHandsBackNothing)
{
    std::optional<YVError> error;
    EXPECT_FALSE(YVServerDataModel::getResourceList(std::string(), std::int64_t{0}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 100);
    EXPECT_TRUE(control().requestsTo(kResourceListPath).empty());

    const auto folder = control().makeFolder(rootKey(), "big").at("resourceKey").get<std::string>();
    control().makeFiles(folder, 2001, "f-");
    // The second page fails: the first page's entries are dropped with it.
    control().addFault({.path = kResourceListPath, .code = 1101, .message = "gone", .times = 2});
    error.reset();
    EXPECT_FALSE(YVServerDataModel::getResourceList(folder, std::int64_t{0}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 1101);
}

TEST_F(ServerFacadeListings, SharedWalkOfExactlyTwoHundredFoldersTakesTwoRequestsAndSavesTheirLocations)
{
    // 200 is exactly the pagingRow asked for, so the first page is full and the walk cannot know
    // that it is the last. It asks again from row 200, and the empty answer ends it.
    for (int i = 0; i < 200; ++i)
        control().addRoot("shared", "share-" + std::to_string(i),
                          {{"shareId", "S" + std::to_string(i)}, {"resourceLocation", 7}});
    control().clearRequests();

    const auto list = YVServerDataModel::getShareFolderAllFiles(nullptr);
    ASSERT_TRUE(list);
    EXPECT_EQ(keysOf(*list).size(), 200u);
    const auto requests = control().requestsTo(kSharedListPath);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].param("startNum"), "0");
    EXPECT_EQ(requests[1].param("startNum"), "200");
    EXPECT_EQ(requests[1].param("pagingRow"), "200");
    EXPECT_EQ(YVResourceConfig::resourceLocationForPath("Shared folder.localized/share-17@S17.localized/a.txt"), 7);
}

TEST_F(ServerFacadeListings, SharedWalkWithAFailedPageHandsBackNothingAndSavesNothing)
{
    for (int i = 0; i < 3; ++i)
        control().addRoot("shared", "share-" + std::to_string(i), {{"shareId", "S" + std::to_string(i)}});
    // One 503 is enough to end this walk: a retry would find the fault used up and succeed.
    control().addFault({.path = kSharedListPath, .httpStatus = 503, .times = 1});
    bool called = false;
    // The callback runs although the walk failed, and it gets no error; the missing return value
    // is what tells of the failure. The called flag is needed because the check inside the lambda
    // proves nothing if the lambda is not run.
    EXPECT_FALSE(YVServerDataModel::getShareFolderAllFiles([&](const std::optional<YVError>& error) {
        called = true;
        EXPECT_FALSE(error);
    }));
    EXPECT_TRUE(called);
    EXPECT_TRUE(YVResourceConfig::sharedInstance().resourceLocationMap().empty());
}

TEST_F(ServerFacadeListings, UpdateListPagesOnWhilePagesAreFullAndReachesEveryChange)
{
    const auto root = rootKey();
    std::int64_t baseTime = 0;
    // baseTime is passed by reference and moved on by a good walk. This first call from 0 brings
    // it up to date, so the next one reports the changes made after it.
    YVServerDataModel::getUpdateListV2(root, 0, baseTime, nullptr);
    const std::int64_t before = baseTime;
    ASSERT_GT(before, 0);

    const auto folder = control().makeFolder(root, "changes").at("resourceKey").get<std::string>();
    // The last argument makes folders instead of files. With their parent and the root at least
    // 2502 entries are due, which at 1000 a page means two full pages and a short one.
    control().makeFiles(folder, 2500, "d-", true);
    control().clearRequests();

    std::optional<YVError> error;
    const auto list = YVServerDataModel::getUpdateListV2(root, 0, baseTime, &error);
    EXPECT_FALSE(error);
    // Every new folder, and the folders they were made in.
    std::set<std::string> expected;
    for (const auto& item : control().tree(root))
        if (item.at("resourceType") == "folder" && item.at("resourceKey") != root)
            expected.insert(item.at("resourceKey").get<std::string>());
    expected.insert(root);
    EXPECT_EQ(list.size(), expected.size());
    EXPECT_EQ(keysOf(list), expected);
    const auto requests = control().requestsTo(kUpdateListPath);
    ASSERT_EQ(requests.size(), 3u);
    // startNum is the page index here, 0, 1, 2, whereas the shared list counts rows with it.
    // baseTime keeps its old value for the whole walk; if it moved between pages, the later pages
    // would belong to a different listing.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].param("startNum"), std::to_string(i));
        EXPECT_EQ(requests[i].param("pagingRow"), "1000");
        EXPECT_EQ(requests[i].param("baseTime"), std::to_string(before));
    }
    EXPECT_GT(baseTime, before);

    // From the new base time nothing is left.
    control().clearRequests();
    EXPECT_TRUE(YVServerDataModel::getUpdateListV2(root, 0, baseTime, nullptr).empty());
    EXPECT_EQ(control().requestsTo(kUpdateListPath).size(), 1u);
}

TEST_F(ServerFacadeListings, UpdateListThatFailsOrIsStoppedKeepsWhatItMust)
{
    const auto root = rootKey();
    control().makeFiles(root, 1500, "d-", true);

    // A failed page: nothing comes back and the base time stays, whether or not the error is wanted.
    control().addFault({.path = kUpdateListPath, .code = 1101, .codeAsText = true, .message = "gone", .times = 2});
    // The fault above covers two requests and serves the two calls below, one request each, so
    // this refusal is not retried. Starting from 5 makes a changed base time visible.
    std::int64_t baseTime = 5;
    std::optional<YVError> error;
    EXPECT_TRUE(YVServerDataModel::getUpdateListV2(root, 0, baseTime, &error).empty());
    EXPECT_TRUE(error);
    EXPECT_EQ(baseTime, 5);
    EXPECT_TRUE(YVServerDataModel::getUpdateListV2(root, 0, baseTime, nullptr).empty());
    EXPECT_EQ(baseTime, 5);

    // A stopped engine ends the walk after the page that is running.
    YVCoreSyncController::sharedInstance().setSyncEngineStoped(true);
    control().clearRequests();
    const auto firstPage = YVServerDataModel::getUpdateListV2(root, 0, baseTime, nullptr);
    // More than 1000 changes are waiting, yet the page already fetched is handed back: stopping is
    // not a failure and does not empty the list.
    EXPECT_EQ(firstPage.size(), 1000u);
    EXPECT_EQ(control().requestsTo(kUpdateListPath).size(), 1u);
}

TEST_F(ServerFacadeListings, SubFolderWalkRetriesTransportFailuresButNotRefusals)
{
    const auto root = rootKey();
    control().makeFiles(root, 3, "d-", true);
    const std::string folderListPath = "/service/sync/folder/list";

    // The single 503 hits the first request and the retry succeeds, so the log holds two requests
    // and the caller still gets its list.
    control().addFault({.path = folderListPath, .httpStatus = 503, .times = 1});
    const auto list = YVServerDataModel::getAllSubFoldersList(root, "My Drive.localized", nullptr);
    EXPECT_EQ(list.size(), 4u);
    EXPECT_EQ(control().requestsTo(folderListPath).size(), 2u);

    control().clearRequests();
    // The code travels as text and must arrive in the error as the number 1206. A refusal is
    // final, hence one request in the log.
    control().addFault({.path = folderListPath, .code = 1206, .codeAsText = true, .message = "no", .times = 1});
    std::optional<YVError> error;
    EXPECT_TRUE(YVServerDataModel::getAllSubFoldersList(root, "My Drive.localized", &error).empty());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 1206);
    EXPECT_EQ(control().requestsTo(folderListPath).size(), 1u);
}

TEST_F(ServerFacadeListings, SharingListAndSubFileWalk)
{
    const auto root = rootKey();
    for (const char* name : {"out-1", "out-2"}) {
        const std::string key = control().makeFolder(root, name).at("resourceKey");
        control().post("/store/share-out", {{"resourceKey", key}, {"shared", true}});
    }
    const auto sharing = YVServerDataModel::requstSharingList(0, nullptr);
    ASSERT_TRUE(sharing);
    EXPECT_EQ(sharing->size(), 2u);
    const auto request = control().requestsTo("/service/share/list").at(0);
    EXPECT_EQ(request.param("sort"), "update");
    EXPECT_EQ(request.param("pagingRow"), "1000");

    // Exactly one full page: the empty page after it ends the walk with every file.
    const std::string folder = control().makeFolder(root, "files").at("resourceKey");
    control().makeFiles(folder, 1000, "f-");
    control().clearRequests();
    const auto files = YVServerDataModel::getAllSubFilelist({folder}, nullptr);
    ASSERT_TRUE(files);
    EXPECT_EQ(keysOf(*files).size(), 1000u);
    EXPECT_EQ(control().requestsTo("/service/sync/file/list").size(), 2u);

    // A page that fails three times ends the walk with nothing.
    control().addFault({.path = "/service/sync/file/list", .httpStatus = 500, .times = 3});
    std::optional<YVError> error;
    EXPECT_FALSE(YVServerDataModel::getAllSubFilelist({folder}, &error));
    EXPECT_TRUE(error);
    // Without folder keys there is nothing to walk, and that gives no list rather than an empty
    // one.
    EXPECT_FALSE(YVServerDataModel::getAllSubFilelist({}, nullptr));
}

} // namespace
