// The network facade against the local drive service: the folder and file walks with their stop rules,
// the batched size sums, the kick-out rule, and every other operation in its callback or blocking form.

#include "app/rest/YVNetwork.h"
#include "app/foundation/YVUserInfo.h"
#include "app/rest/YVNetworkGroupFolderSource.h"
#include "app/rest/YVNetworkProvider.h"
#include "app/serverapi/YVResourceConfig.h"
#include "tests/rest/DriveTargetFixture.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <mutex>

using nlohmann::json;

namespace {

// The tests use these paths to pick out logged requests and to plant faults. A path that differs
// from the one the facade sends would leave a fault unused and a request list empty.
constexpr const char* kFolderListPath = "/service/sync/folder/list";
constexpr const char* kFileListPath = "/service/sync/file/list";
constexpr const char* kFileSizePath = "/service/file/getFileSize";
constexpr const char* kKickOutPath = "/service/sync/kickOut";

using yvtest::Reply;

// Every test starts with resource location 7 on the user info singleton and a cleared resource
// configuration. The singleton outlives a test, so the destructor puts the location back to 0 for
// whatever runs next.
class YVNetworkTest : public yvtest::DriveTargetFixture
{
protected:
    YVNetworkTest()
    {
        YVUserInfo::singleUserInfo().setResourcelocation(7);
        YVResourceConfig::clearConfig();
    }
    ~YVNetworkTest() override { YVUserInfo::singleUserInfo().setResourcelocation(0); }

    // A folder under the personal root holding `count` folders (the folder listing counts it too).
    std::string folderWithSubfolders(const std::string& name, int count)
    {
        const auto key = control().makeFolder(root(), name)["resourceKey"].get<std::string>();
        // The last argument, true, makes folders instead of files. With a count of 998 the listing
        // of the returned key holds 999 entries, because the walked folder is an entry too.
        control().makeFiles(key, count, "sub-", true);
        return key;
    }

    // The keys of the files directly in a folder, in creation order.
    std::vector<std::string> filesIn(const std::string& folderKey)
    {
        std::vector<std::pair<std::int64_t, std::string>> numbered;
        // The tree is fetched from the root, so entries at other levels come along and are dropped
        // by the parentKey test; subfolders of the wanted folder are dropped by their type.
        for (const auto& item : control().tree(root()))
            if (item["parentKey"] == folderKey && item["resourceType"] != "folder")
                numbered.emplace_back(item["resourceNo"].get<std::int64_t>(), item["resourceKey"].get<std::string>());
        // Pairs compare by their first member, so resourceNo decides and the order in which the
        // tree was reported does not matter.
        std::sort(numbered.begin(), numbered.end());
        std::vector<std::string> keys;
        for (const auto& [number, key] : numbered)
            keys.push_back(key);
        return keys;
    }

    std::vector<std::string> startNums(const char* path)
    {
        // One value per logged request, so the offsets and the number of requests are compared at
        // once. A request without the parameter adds "?" and fails the comparison instead of
        // vanishing from the list.
        std::vector<std::string> values;
        for (const auto& request : control().requestsTo(path))
            values.push_back(request.param("startNum").value_or("?"));
        return values;
    }

    // A fault that lets one request through unchanged: the next fault then applies to the one after.
    void passOnce(const std::string& path) { control().addFault({.path = path, .delayMs = 1, .times = 1}); }
};

// A file page the service would not send: `count` files reported, `entries` given.
std::string filePage(std::int64_t count, int entries)
{
    // Starting from json::array() keeps a page without entries as []. A default json would stay
    // null when the loop does not run, and YVFileListResult refuses a null fileList.
    json list = json::array();
    for (int i = 0; i < entries; ++i)
        list.push_back({{"resourceName", "f" + std::to_string(i)},
                        {"resourceNo", 900 + i},
                        {"resourceKey", "k" + std::to_string(i)},
                        {"parentResourceKey", "p"},
                        {"resourceSize", 1},
                        {"createDate", 1},
                        {"updateDate", 2},
                        {"copyright", "N"},
                        {"isLocked", false},
                        {"virus", "none"},
                        {"isUploaded", true},
                        {"resourceLocation", 0}});
    return json{
        {"code", "0"}, {"message", "success"}, {"result", {{"count", count}, {"storage", "cloud"}, {"fileList", list}}}}
        .dump();
}

} // namespace

// The walk asks for 1000 folders at a time and moves startNum on by 1000 until a page holds fewer.
// The folders of all pages come back as one list of dictionary views.
TEST_F(YVNetworkTest, FolderWalkPagesUntilAShortPage)
{
    struct Case
    {
        int listed; // folders the listing holds, the walked folder included
        std::vector<std::string> pages;
    };
    // 999 fits in one short page. With 1000 the first page is full, so a second request is needed
    // to learn that nothing follows. With 2500 the pages hold 1000, 1000 and 500, and the last one
    // ends the walk.
    const Case cases[] = {{999, {"0"}}, {1000, {"0", "1000"}}, {2500, {"0", "1000", "2000"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listed);
        const auto key = folderWithSubfolders("walk-" + std::to_string(c.listed), c.listed - 1);
        // The log carries over from one round to the next; uncleared, the 1000 case would read 0,
        // 0, 1000.
        control().clearRequests();
        YVNetworkError error;
        const auto folders = YVNetwork::getAllSubFoldersListWithResourceKey(key, "/My Drive.localized/walk", &error);
        ASSERT_TRUE(folders) << error.description();
        EXPECT_EQ(folders->size(), static_cast<std::size_t>(c.listed));
        EXPECT_EQ(startNums(kFolderListPath), c.pages);
        const auto logged = control().requestsTo(kFolderListPath);
        EXPECT_EQ(logged.front().rl, 7); // the user's own location for a path under My Drive
        EXPECT_EQ(logged.front().param("pagingRow"), "1000");
        // The walked folder comes first, ahead of its subfolders.
        EXPECT_EQ((*folders)[0]["resourceKey"], key);
        EXPECT_FALSE((*folders)[0].contains("resourceSize"));
    }
}

TEST_F(YVNetworkTest, FolderWalkFailsWholeOnAFailedPageOrItsPageLimitAndEndsQuietlyWhenTheEngineStops)
{
    // 1500 subfolders and the folder itself make 1501 entries, so a complete walk needs two pages.
    const auto key = folderWithSubfolders("walk", 1500);

    // Faults are used in the order they were added: this one takes the page at 0, and the 500
    // below then hits the page at 1000.
    passOnce(kFolderListPath);
    control().addFault({.path = kFolderListPath, .httpStatus = 500, .times = 1});
    YVNetworkError error;
    // The 1000 folders of the first page had arrived by then, yet they are not handed out; a
    // partial list would look complete to the caller.
    EXPECT_FALSE(YVNetwork::getAllSubFoldersListWithResourceKey(key, "/My Drive.localized/walk", &error));
    EXPECT_EQ(error.kind, YVNetworkError::Kind::Status);
    EXPECT_EQ(error.error.code, 500);
    // Exactly two requests also show that the walk does not repeat a page answered with 500.
    EXPECT_EQ(startNums(kFolderListPath), (std::vector<std::string>{"0", "1000"}));

    // A server that always reports a full page meets the page limit.
    control().clearRequests();
    YVNetworkError capped;
    // The last argument is the largest number of pages. The first page is full, so the walk would
    // go on at 1000; with a limit of 1 it fails instead of returning what it has.
    EXPECT_FALSE(YVNetwork::getAllSubFoldersListWithResourceKey(key, "/My Drive.localized/walk", &capped, 1));
    EXPECT_EQ(capped.error.domain, YVNetwork::kPageLimitDomain);
    EXPECT_EQ(startNums(kFolderListPath), (std::vector<std::string>{"0"}));

    control().clearRequests();
    // The flag sits on a shared controller and takes effect before the first request, which is why
    // the request log below stays empty.
    YVCoreSyncController::sharedInstance().setSyncEngineStoped(true);
    YVNetworkError none;
    const auto stopped = YVNetwork::getAllSubFoldersListWithResourceKey(key, "/My Drive.localized/walk", &none);
    // A finished walk lists at least the folder itself, so an empty list is how a caller can
    // recognise a stopped one.
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->empty());
    EXPECT_TRUE(control().requestsTo(kFolderListPath).empty());
}

// The file walk takes a location and several folder keys and pages over the files of all of them
// together. Unlike in the folder listing, the folders themselves are not counted.
TEST_F(YVNetworkTest, FileWalkStopsOnAShortOrEmptyPageAndAtItsPageLimit)
{
    const auto full = control().makeFolder(root(), "full")["resourceKey"].get<std::string>();
    control().makeFiles(full, 1000, "f-", false, 2);
    const auto few = control().makeFolder(root(), "few")["resourceKey"].get<std::string>();
    control().makeFiles(few, 3, "g-", false, 1);

    // 1003 files in two folders: a full page, then a short one; every page names both folders.
    control().clearRequests();
    auto files = YVNetwork::getAllSubFiles(7, {full, few});
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), 1003u);
    EXPECT_EQ(startNums(kFileListPath), (std::vector<std::string>{"0", "1000"}));
    const auto logged = control().requestsTo(kFileListPath);
    // The second page has to repeat both keys; with only one of them, the offset 1000 would count
    // through a different set of files.
    EXPECT_EQ(logged[1].bodyHead, "resourceKey=" + full + "&resourceKey=" + few);
    EXPECT_EQ(logged[1].rl, 7);

    // Exactly 1000 files: the second page is empty.
    control().clearRequests();
    files = YVNetwork::getAllSubFiles(7, {full});
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), 1000u);
    EXPECT_EQ(startNums(kFileListPath), (std::vector<std::string>{"0", "1000"}));

    // The count decides, not the entries: a page reporting 1000 goes on; one reporting totals but holding
    // no file ends the walk.
    control().clearRequests();
    // These replies serve one request each. The first says 1000 but holds one file, so the walk
    // continues; the second holds none and ends it despite its 5000. The three files stored in the
    // folder play no part, hence a result of 1.
    control().addFault({.path = kFileListPath, .times = 1, .body = filePage(1000, 1)});
    control().addFault({.path = kFileListPath, .times = 1, .body = filePage(5000, 0)});
    files = YVNetwork::getAllSubFiles(7, {few});
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), 1u);
    // The offset moves by the page size and not by the entries received: after a single file the
    // next request asks for 1000, not 1.
    EXPECT_EQ(startNums(kFileListPath), (std::vector<std::string>{"0", "1000"}));

    // A server that always reports a full page with a file in it meets the page limit.
    control().clearRequests();
    // Four replies are ready for a limit of three, so a walk that overran the limit would still
    // find a full page and show up as a fourth request.
    control().addFault({.path = kFileListPath, .times = 4, .body = filePage(1000, 1)});
    YVNetworkError error;
    EXPECT_FALSE(YVNetwork::getAllSubFiles(7, {few}, &error, 3));
    EXPECT_EQ(error.error.domain, YVNetwork::kPageLimitDomain);
    EXPECT_EQ(startNums(kFileListPath).size(), 3u);
    // One reply is left over; without this it would answer the first page of the next walk.
    control().clearFaults();

    // A failed second page: nothing and the page's error.
    passOnce(kFileListPath);
    // The refusal comes inside the envelope, with its code as text. The error takes the message as
    // its domain and the code as a number.
    control().addFault({.path = kFileListPath, .code = 1101, .codeAsText = true, .message = "gone", .times = 1});
    files = YVNetwork::getAllSubFiles(7, {full, few}, &error);
    EXPECT_FALSE(files);
    EXPECT_EQ(error.error.domain, "gone");
    EXPECT_EQ(error.error.code, 1101);
}

// getFileSize splits its keys into groups of ten, sends a request for each group and adds up the
// answers. A group is tried up to five times; if it still fails, the whole sum fails.
TEST_F(YVNetworkTest, SizeSumsGoInBatchesOfTenAndEndOnTheMainQueue)
{
    const auto folder = control().makeFolder(root(), "sizes")["resourceKey"].get<std::string>();
    // 25 files of size 3, so a sum is three times the number of keys and the whole folder comes to
    // 75.
    control().makeFiles(folder, 25, "s-", false, 3);
    const auto keys = filesIn(folder);
    ASSERT_EQ(keys.size(), 25u);

    {
        control().clearRequests();
        Reply<std::int64_t> reply;
        // Without keys there is nothing to wait for: success is called with 0 before getFileSize
        // returns, so a caller must have its state ready before making the call.
        YVNetwork::getFileSize({}, reply.success(), reply.failure());
        EXPECT_EQ(reply.calls.load(), 1); // at once
        EXPECT_EQ(reply.value, 0);
        EXPECT_TRUE(control().requestsTo(kFileSizePath).empty());
    }

    struct Case
    {
        std::size_t keys;
        std::vector<std::size_t> batchSizes;
    };
    // 11 keys give a group of 10 and one of 1; 25 give 10, 10 and 5. The expected sizes are listed
    // in ascending order to match the sorted ones below.
    for (const auto& c : {Case{10, {10}}, Case{11, {1, 10}}, Case{25, {5, 10, 10}}}) {
        SCOPED_TRACE(c.keys);
        control().clearRequests();
        Reply<std::int64_t> reply;
        YVNetwork::getFileSize({keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(c.keys)}, reply.success(),
                               reply.failure());
        ASSERT_TRUE(await(reply));
        EXPECT_EQ(reply.value, static_cast<std::int64_t>(3 * c.keys));
        std::vector<std::size_t> sizes;
        for (const auto& request : control().requestsTo(kFileSizePath))
            sizes.push_back(request.paramValues("resourceKey").size());
        // Sorting keeps the check free of the order in which the groups reach the service.
        std::sort(sizes.begin(), sizes.end());
        EXPECT_EQ(sizes, c.batchSizes);
        // Delivery on the main queue is checked only where several groups have to be joined; for
        // 10 keys the test leaves the thread open.
        if (c.keys > 10) {
            EXPECT_TRUE(reply.onMain);
        }
    }

    // Four failures among the batches are sent again and the sum still adds up.
    control().clearRequests();
    // Two groups and four repeats make six requests. It does not matter how the failures fall:
    // even if one group takes all four, its fifth try succeeds. The sum is 11 times 3.
    control().addFault({.path = kFileSizePath, .httpStatus = 500, .times = 4});
    Reply<std::int64_t> retried;
    YVNetwork::getFileSize({keys.begin(), keys.begin() + 11}, retried.success(), retried.failure());
    ASSERT_TRUE(await(retried));
    EXPECT_EQ(retried.value, 33);
    EXPECT_EQ(control().requestsTo(kFileSizePath).size(), 6u);

    // A batch that fails five times fails the sum, although the other batch succeeded.
    control().clearRequests();
    // Ten good keys fill the first group, which leaves the unknown key alone in the second. One
    // request for the first and five for the second give six.
    std::vector<std::string> withUnknown(keys.begin(), keys.begin() + 10);
    withUnknown.push_back("no-such-key");
    Reply<std::int64_t> failed;
    YVNetwork::getFileSize(withUnknown, failed.success(), failed.failure());
    ASSERT_TRUE(await(failed));
    ASSERT_TRUE(failed.error);
    // The 30 counted for the good group is not passed on as a partial sum.
    EXPECT_FALSE(failed.value);
    EXPECT_EQ(failed.error->error.code, 1101);
    EXPECT_TRUE(failed.onMain);
    EXPECT_EQ(control().requestsTo(kFileSizePath).size(), 6u);

    // Folder sizes count everything below the folder.
    Reply<std::int64_t> folders;
    YVNetwork::getFolderSize({folder}, folders.success(), folders.failure());
    ASSERT_TRUE(yvtest::waitFor([&] { return folders.calls.load() > 0; }));
    EXPECT_EQ(folders.value, 75);
}

// The body alone decides a kick-out: an integer code of 0 succeeds, another integer is a status
// error, and a body that cannot be decoded, a code as text included, is a decoding error.
TEST_F(YVNetworkTest, KickOutReadsTheBodyWhateverTheStatus)
{
    struct Case
    {
        std::string name;
        // Without a fault the request reaches the service, which refuses the unknown client by
        // itself.
        std::optional<yvtest::DriveFault> fault;
        bool succeeds;
        YVNetworkError::Kind kind = YVNetworkError::Kind::Plain;
    };
    const Case cases[] = {
        {"code 0 under status 500",
         yvtest::DriveFault{
             .path = kKickOutPath, .httpStatus = 500, .times = 1, .body = R"({"code":0,"message":"ok"})"},
         true},
        {"code 1", yvtest::DriveFault{.path = kKickOutPath, .times = 1, .body = R"({"code":1,"message":"no"})"}, false,
         YVNetworkError::Kind::Status},
        {"not JSON",
         yvtest::DriveFault{.path = kKickOutPath, .times = 1, .body = "<html>busy</html>", .contentType = "text/html"},
         false, YVNetworkError::Kind::Decoding},
        {"code as text", yvtest::DriveFault{.path = kKickOutPath, .times = 1, .body = R"({"code":"0","message":"ok"})"},
         false, YVNetworkError::Kind::Decoding},
        {"unknown client from the service", std::nullopt, false, YVNetworkError::Kind::Status},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault)
            control().addFault(*c.fault);
        Reply<bool> reply;
        YVNetwork::kickout("me", "nobody", std::nullopt, reply.success(), reply.failure());
        ASSERT_TRUE(await(reply));
        EXPECT_TRUE(reply.onMain);
        EXPECT_EQ(reply.value.has_value(), c.succeeds);
        if (!c.succeeds) {
            ASSERT_TRUE(reply.error);
            EXPECT_EQ(reply.error->kind, c.kind);
            // A refusal is the status error with the answer it came from, body and all.
            ASSERT_TRUE(reply.error->answer);
            // The one case with status 500 succeeds, so each failure here carries 200.
            EXPECT_EQ(reply.error->answer->statusCode(), 200);
            // Only a planted body is known beforehand; the wording of the service's own refusal is
            // left open.
            if (c.fault) {
                EXPECT_EQ(reply.error->answer->data(), *c.fault->body);
            }
        }
    }

    // The service logs out the other clients.
    control().post("/logins", {{"list",
                                {{{"clientKey", "me"}, {"clientIp", "10.0.0.1"}, {"loginDate", 1}},
                                 {{"clientKey", "tablet"}, {"clientIp", "10.0.0.2"}, {"loginDate", 2}},
                                 {{"clientKey", "phone"}, {"clientIp", "10.0.0.3"}, {"loginDate", 3}}}}});
    Reply<bool> one;
    // Removing one named client leaves "me" and "phone" in that order, so the device at index 1
    // below is the phone.
    YVNetwork::kickout("me", "tablet", std::nullopt, one.success(), one.failure());
    ASSERT_TRUE(await(one));
    EXPECT_EQ(one.value, true);
    Reply<std::vector<YVLoginDevice>> left;
    YVNetwork::getLoginListWithSuccess(left.success(), left.failure());
    ASSERT_TRUE(yvtest::waitFor([&] { return left.calls.load() > 0; }));
    ASSERT_TRUE(left.value);
    ASSERT_EQ(left.value->size(), 2u);
    EXPECT_EQ((*left.value)[1].clientKey(), "phone");
    EXPECT_EQ((*left.value)[1].loginDate(), 3);

    // No client is named this time. Of the two remaining logins one is left, as read from the
    // service's store and not through the facade.
    Reply<bool> all;
    YVNetwork::kickout("me", std::nullopt, "A", all.success(), all.failure());
    ASSERT_TRUE(await(all));
    EXPECT_EQ(control().get("/logins")["list"].size(), 1u);
}

TEST_F(YVNetworkTest, BlockingOperationsGiveRecordsOrTheirErrors)
{
    const auto file = control().makeFile(root(), "report.txt", "12345");
    const auto key = file["resourceKey"].get<std::string>();

    YVNetworkError error;
    const auto info = YVNetwork::getFileInfoWithResourceKey(key, 0, &error);
    ASSERT_TRUE(info) << error.description();
    EXPECT_EQ(info->resourcePath(), "/report.txt");
    EXPECT_EQ(info->resourceSize(), 5);
    ASSERT_TRUE(info->downloadUrl());
    // The expected address consists of the service's port, the key and the update date, so a file
    // whose update date changes gets a different address.
    EXPECT_EQ(*info->downloadUrl(), "https://127.0.0.1:" + std::to_string(service_.port()) + "/storage/d/" + key +
                                        "?v=" + std::to_string(info->updateDate()));

    EXPECT_FALSE(YVNetwork::getFileInfoWithResourceKey("no-such-key", 0, &error));
    EXPECT_EQ(error.error.code, 1101);
    // A transport failure is sent again three times.
    control().clearRequests();
    // Three dropped connections use up the repeats: one request and three more make four, and the
    // last one is answered.
    control().addFault({.path = "/service/file/get", .drop = true, .times = 3});
    EXPECT_TRUE(YVNetwork::getFileInfoWithResourceKey(key, 0, &error));
    EXPECT_EQ(control().requestsTo("/service/file/get").size(), 4u);

    const auto storage = YVNetwork::getStorageAndReturnError(&error);
    ASSERT_TRUE(storage) << error.description();
    EXPECT_EQ(storage->usedQuota(), 5);
    EXPECT_EQ(storage->unusedQuota(), storage->totalQuota() - 5);

    const auto user = YVNetwork::getUserInfoAndReturnError(&error);
    ASSERT_TRUE(user) << error.description();
    EXPECT_EQ(user->userId(), "user1");

    // Two faults serve the two calls below, one each, which shows that a 503 is not repeated; if
    // it were, the first call would use up both and then meet a normal answer.
    control().addFault({.path = "/service/user/get", .httpStatus = 503, .times = 2});
    EXPECT_FALSE(YVNetwork::getUserInfoAndReturnError(&error));
    EXPECT_EQ(error.error.code, 503);
    EXPECT_FALSE(YVNetwork::getUserInfoAndReturnError()); // without an out-parameter only the log line
}

TEST_F(YVNetworkTest, MoveGivesAServerResult)
{
    const auto docs = control().makeFolder(root(), "Docs")["resourceKey"].get<std::string>();
    const auto file = control().makeFile(root(), "a.txt", "x");
    const auto key = file["resourceKey"].get<std::string>();

    // The move call has no location argument; the rl checked in the log below comes from this
    // shared setting.
    YVNetworkConfig::setResourceLocation(0);
    const auto moved = YVNetwork::moveFileWithResKey(key, docs, "b.txt", false);
    EXPECT_EQ(moved.resultCode(), 0);
    // The file keeps its key and number although both its folder and its name change.
    EXPECT_EQ(moved.result()["result"]["resourceKey"], key);
    EXPECT_EQ(moved.result()["result"]["resourceNo"], file["resourceNo"]);
    EXPECT_TRUE(moved.result()["result"]["shareNo"].is_number_integer());
    const auto item = control().item(key);
    ASSERT_TRUE(item);
    EXPECT_EQ((*item)["resourcePath"], "/Docs/b.txt");
    EXPECT_EQ(control().requestsTo("/file/move.api").back().rl, 0);

    const auto failed = YVNetwork::moveFileWithResKey("no-such-key", docs, "c.txt", true);
    EXPECT_NE(failed.resultCode(), 0);
    // A failed move still yields an empty object under "result", so the presence of that key says
    // nothing about success; resultCode has to be checked.
    EXPECT_EQ(failed.result(), json({{"result", json::object()}}));
}

TEST_F(YVNetworkTest, CallbackOperationsAnswerFromTheStore)
{
    control().addRoot("group", "Team", {{"groupId", "g1"}, {"resourceLocation", 2}});
    // A second group makes the filter visible: asking for g1 has to give one entry, not two.
    control().addRoot("group", "Other", {{"groupId", "g2"}});
    const auto file = control().makeFile(root(), "a.txt", "abc");
    const auto key = file["resourceKey"].get<std::string>();

    Reply<json> groups;
    YVNetwork::groupFolderListWithCollaboDriveIds("g1", groups.success(), groups.failure());
    ASSERT_TRUE(yvtest::waitFor([&] { return groups.calls.load() > 0; }));
    ASSERT_TRUE(groups.value);
    ASSERT_EQ((*groups.value)["collaboDrives"].size(), 1u);
    EXPECT_EQ((*groups.value)["collaboDrives"][0]["collaboDriveId"], "g1");

    // This is valid JSON, but a list where the operation expects an object, so it counts as a
    // decoding error and not as an empty answer.
    control().addFault({.path = "/v1/collabo-drives", .times = 1, .body = "[]"});
    Reply<json> array;
    YVNetwork::groupFolderListWithCollaboDriveIds(std::nullopt, array.success(), array.failure());
    ASSERT_TRUE(yvtest::waitFor([&] { return array.calls.load() > 0; }));
    ASSERT_TRUE(array.error);
    EXPECT_EQ(array.error->kind, YVNetworkError::Kind::Decoding);

    // Eight operations start from here without waiting in between. Each has its own Reply, so the
    // order of the answers does not matter.
    Reply<json> info;
    YVNetwork::groupFolderInfoWithResourceLocation("2", "g1", "", info.success(), info.failure());
    Reply<json> setting;
    YVNetwork::groupFolderSettingWithResourceLocation("2", "g1", setting.success(), setting.failure());
    Reply<json> missing;
    YVNetwork::groupFolderSettingWithResourceLocation("2", "nope", missing.success(), missing.failure());
    Reply<json> activity;
    YVNetwork::getActivityList(0, key, 10, std::nullopt, activity.success(), activity.failure());
    Reply<json> resource;
    YVNetwork::getActivityResource("0", "user1", "file", file["resourceNo"].get<std::int64_t>(), resource.success(),
                                   resource.failure());
    Reply<json> fileInfo;
    YVNetwork::asyncGetFileInfoWithResourceKey(key, 0, fileInfo.success(), fileInfo.failure());
    Reply<YVUserConfig> user;
    YVNetwork::getUserConfigWithSuccess(user.success(), user.failure());
    // The sync list is stored before the request that reads it. The client has no updateDate,
    // which YVSyncList allows.
    control().post("/sync-list", {{"list",
                                   {{{"clientHost", "desk"},
                                     {"clientIp", "10.0.0.1"},
                                     {"clientKey", "ck"},
                                     {"list",
                                      {{{"syncNo", 1},
                                        {"localPathKey", "lp"},
                                        {"resourceKey", key},
                                        {"autoSync", true},
                                        {"updateDate", 5},
                                        {"resourceLocation", 0}}}}}}}});
    Reply<std::vector<YVSyncList>> syncList;
    YVNetwork::getSyncListWithType("A", "ck", syncList.success(), syncList.failure());
    // The wait covers all eight calls, because the callbacks belong to Reply objects that live
    // only as long as this test.
    ASSERT_TRUE(yvtest::waitFor([&] {
        return info.calls + setting.calls + missing.calls + activity.calls + resource.calls + fileInfo.calls +
                   user.calls + syncList.calls ==
               8;
    }));

    ASSERT_TRUE(info.value);
    EXPECT_TRUE((*info.value)["useLink"].get<bool>());
    ASSERT_TRUE(setting.value);
    EXPECT_EQ((*setting.value)["collaboDriveId"], "g1");
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->error.code, 404);
    ASSERT_TRUE(activity.value);
    ASSERT_FALSE((*activity.value)["activities"].empty());
    EXPECT_EQ((*activity.value)["activities"][0]["action"], "create");
    ASSERT_TRUE(resource.value);
    EXPECT_EQ((*resource.value)["resource"]["resourceKey"], key);
    ASSERT_TRUE(fileInfo.value);
    EXPECT_EQ((*fileInfo.value)["resourceSize"], 3);
    EXPECT_FALSE(fileInfo.value->contains("linkShare")); // absent optionals stay out of the view
    ASSERT_TRUE(user.value);
    EXPECT_EQ(user.value->userId(), "user1");
    ASSERT_TRUE(syncList.value);
    ASSERT_EQ(syncList.value->size(), 1u);
    EXPECT_EQ((*syncList.value)[0].clientHost(), "desk");
}

TEST_F(YVNetworkTest, TheServerFacadeListsGroupFoldersThroughTheInstalledSource)
{
    control().addRoot("group", "Team", {{"groupId", "g1"}});
    // The source has to be installed before shared() is used below.
    YVNetworkGroupFolderSource::install();
    std::promise<json> answer;
    // Both callbacks fulfil the promise. An error becomes an object with an "error" key, so a
    // failure shows its domain at once and does not run into the time limit.
    YVGroupFolderSource::shared()->groupFolderListWithCollaboDriveIds(
        std::nullopt, [&](const json& value) { answer.set_value(value); },
        [&](const YVError& error) {
            answer.set_value({{"error", error.domain}});
        });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto value = future.get();
    // Cleared before the remaining assertions, because a failing ASSERT would return early and
    // leave the source installed for later tests.
    YVGroupFolderSource::setShared(nullptr);
    ASSERT_TRUE(value.contains("collaboDrives")) << value.dump();
    EXPECT_EQ(value["collaboDrives"][0]["collaboDriveId"], "g1");
}

TEST_F(YVNetworkTest, SubFolderPagesOfTeamFoldersDecode)
{
    const auto team = control().addRoot("group", "Team", {{"groupId", "g1"}, {"resourceLocation", 2}});
    const auto key = team["item"]["resourceKey"].get<std::string>();
    control().makeFolder(key, "inner");
    YVNetworkError error;
    // This overload takes a location, an offset and a row count and gives one page of decoded
    // records, where the walk gives dictionaries.
    const auto page = YVNetwork::getAllSubFoldersListWithResourceKey(key, 2, 0, 1000, &error);
    ASSERT_TRUE(page) << error.description();
    ASSERT_EQ(page->size(), 2u);
    ASSERT_TRUE((*page)[1].memberShare());
    // Index 1 is "inner", after the team folder itself. Its permissionId equals the resourceNo of
    // the team root it lies in.
    EXPECT_EQ((*page)[1].memberShare()->permissionId(), team["item"]["resourceNo"].get<std::uint64_t>());
    EXPECT_EQ(control().requestsTo(kFolderListPath).back().rl, 2);
}
