// The drive target's cases on the wire, as the local drive service receives them through the shared
// request provider: method, path with and without the resource-location prefix, the sorted and escaped
// query, the body and the headers; and the retry counts.

#include "app/rest/SyncApi.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVDevice.h"
#include "app/rest/YVFileCheckUploadResult.h"
#include "app/rest/YVNetworkProvider.h"
#include "app/serverapi/YVErrorCodeInfo.h"
#include "tests/rest/DriveTargetFixture.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace {

using Method = platform::HttpMethod;

// Sends one SyncApi case at a time through the shared provider and hands back the request as the
// service saw it, so tests compare what was on the wire and not what the client meant to send.
class SyncApiTest : public yvtest::DriveTargetFixture
{
protected:
    // Sends the case once and returns what the service logged of it.
    yvtest::LoggedRequest sent(const SyncApi::Case& value)
    {
        // Requests logged by an earlier case would otherwise count against the single one expected
        // below.
        control().clearRequests();
        // The answer is dropped on purpose: a case with made-up keys may be refused by the
        // service, and its request is still the one to look at.
        YVNetworkProvider::shared().sendAndWait(SyncApi::make(value), 0);
        const auto logged = control().requests();
        // Both no request and a second one are errors here. It throws because the fatal gtest
        // assertions work only in functions that return void; gtest reports the exception as a
        // failure of the test.
        if (logged.size() != 1)
            throw std::runtime_error("expected one request, the service logged " + std::to_string(logged.size()));
        return logged.front();
    }
};

// The header named exactly `name` (the service's own lookup ignores case).
std::optional<std::string> exactHeader(const yvtest::LoggedRequest& request, const std::string& name)
{
    // The comparison is case-sensitive, so a header sent as "Cookie" is not found under "cookie".
    // The first match wins, and a missing header gives nullopt, which differs from one that is
    // present but empty.
    for (const auto& [field, value] : request.headers)
        if (field == name)
            return value;
    return std::nullopt;
}

// One row of the table: a case to send, the location in force while it is sent, and the expected
// request. The path and query are in their escaped form. An empty contentType means the header is
// not checked, while an empty body is checked and means that none may be sent.
struct WireCase
{
    std::string name;
    SyncApi::Case value;
    // The resource location set while the case is sent (none: cleared).
    std::optional<std::int64_t> resourceLocation;
    const char* method;
    std::string rawPath;
    std::string query;
    std::string body = {};
    std::string contentType = {};
};

} // namespace

TEST_F(SyncApiTest, EveryCaseReachesTheServiceInItsWireForm)
{
    // The keys stand in alphabetical order, size and overwrite flag are a JSON number and boolean,
    // and an absent add-on key is written as an empty string instead of being left out.
    const std::string checkBody =
        R"({"addonKey":"","fileName":"a b.txt","fileSize":5,"modifiedTime":"2024-05-06T07:08:09+09:00","overwrite":true})";
    // The rows come in groups that differ in one point. A set location adds "rl/3" to some cases,
    // is ignored by others such as user, and gives way to the location a case carries itself:
    // fileInfo with 5 goes to rl/5 while 3 is set. Absent and empty differ by case:
    // groupFolderListV3 leaves out empty ids, but groupFolderInfo sends "expandFields=". Query
    // values keep "/" and escape "&", so "k 1/&" becomes "k%201/%26". The kick-out is a POST whose
    // fields still travel in the query, with an empty body.
    const WireCase cases[] = {
        {"updateList without rl", SyncApi::updateList{5, 1000, "k1", 0}, std::nullopt, "GET",
         "/service/v2/sync/updateList", "baseTime=5&pagingRow=1000&resourceKey=k1&startNum=0"},
        {"updateList with rl 3", SyncApi::updateList{5, 1000, "k1", 0}, 3, "GET", "/service/rl/3/v2/sync/updateList",
         "baseTime=5&pagingRow=1000&resourceKey=k1&startNum=0"},
        {"fileList descending with rl 0, escaped key", SyncApi::fileList{FileListOrder::dsc, 100, "k 1/&", "name", 0},
         0, "GET", "/service/rl/0/file/list", "order=dsc&pagingRow=100&resourceKey=k%201/%26&sort=name&startNum=0"},
        {"sharedList ignores rl", SyncApi::sharedList{FileListOrder::asc, 200, "update", 0}, 3, "GET",
         "/service/shared/list", "order=asc&pagingRow=200&sort=update&startNum=0"},
        {"groupFolderList", SyncApi::groupFolderList{1}, std::nullopt, "GET", "/service/group/list",
         "includeOfficeFolder=1"},
        {"groupFolderListV3 absent ids", SyncApi::groupFolderListV3{}, 3, "GET", "/v1/collabo-drives", ""},
        {"groupFolderListV3 empty ids", SyncApi::groupFolderListV3{""}, 3, "GET", "/v1/collabo-drives", ""},
        {"groupFolderListV3 with ids", SyncApi::groupFolderListV3{"g1,g2"}, std::nullopt, "GET", "/v1/collabo-drives",
         "collaboDriveIds=g1%2Cg2"},
        {"groupFolderInfo empty expandFields", SyncApi::groupFolderInfo{"2", "g1", ""}, 3, "GET",
         "/rl/2/v1/collabo-drives/g1", "expandFields="},
        {"groupFolderInfo without expandFields", SyncApi::groupFolderInfo{"2", "g1", std::nullopt}, std::nullopt, "GET",
         "/rl/2/v1/collabo-drives/g1", ""},
        {"groupFolderSetting", SyncApi::groupFolderSetting{"2", "g1"}, 3, "GET",
         "/rl/2/v1/collabo-drives/g1/domain-setting", ""},
        {"kickout own key only", SyncApi::kickout{"me"}, 3, "POST", "/service/sync/kickOut", "myClientKey=me"},
        {"kickout all fields", SyncApi::kickout{"me", "other", "A"}, std::nullopt, "POST", "/service/sync/kickOut",
         "clientKey=other&myClientKey=me&option=A"},
        {"activityList with page key", SyncApi::activityList{4, "k1", 20, "p9"}, 3, "GET",
         "/service/rl/4/activity/list", "limit=20&pageKey=p9&resourceKey=k1"},
        {"activityList without page key", SyncApi::activityList{4, "k1", 20, std::nullopt}, std::nullopt, "GET",
         "/service/rl/4/activity/list", "limit=20&resourceKey=k1"},
        {"activityResourceGet", SyncApi::activityResourceGet{"4", "owner", "file", 77}, 3, "GET",
         "/service/rl/4/activity/resource/get", "ownerId=owner&resourceNo=77&resourceType=file"},
        {"folderSize repeats the key, with rl", SyncApi::folderSize{{"k1", "k2"}}, 3, "GET",
         "/service/rl/3/file/getFolderSize", "resourceKey=k1&resourceKey=k2"},
        {"fileSize without rl", SyncApi::fileSize{{"k1"}}, std::nullopt, "GET", "/service/file/getFileSize",
         "resourceKey=k1"},
        {"syncList", SyncApi::syncList{"A", "ck"}, 3, "GET", "/service/sync/list", "clientKey=ck&type=A"},
        {"moveFile with rl, overwrite 1", SyncApi::moveFile{"k1", "p1", "new name", true}, 3, "POST",
         "/rl/3/file/move.api", "overwrite=1&resourceKey=k1&resourceName=new%20name&toParentKey=p1"},
        {"moveFile without rl, overwrite 0", SyncApi::moveFile{"k1", "p1", "n", false}, std::nullopt, "POST",
         "/file/move.api", "overwrite=0&resourceKey=k1&resourceName=n&toParentKey=p1"},
        {"checkUpload JSON body with empty add-on key",
         SyncApi::checkUpload{"p1", "a b.txt", 5, "2024-05-06T07:08:09+09:00", true, std::nullopt}, 3, "POST",
         "/rl/3/v1/files/p1", "", checkBody, "application/json"},
        {"checkUpload without rl", SyncApi::checkUpload{"p1", "x", 0, "t", false, "GUID"}, std::nullopt, "POST",
         "/v1/files/p1", "", R"({"addonKey":"GUID","fileName":"x","fileSize":0,"modifiedTime":"t","overwrite":false})",
         "application/json"},
        {"fileInfo carries its own location", SyncApi::fileInfo{"k1", 5, 3}, 3, "GET", "/service/rl/5/file/get",
         "resourceKey=k1"},
        {"syncFolderList", SyncApi::syncFolderList{"k1", 5, 1000, 1000, 3}, std::nullopt, "GET",
         "/service/rl/5/sync/folder/list", "pagingRow=1000&resourceKey=k1&startNum=1000"},
        {"syncFileList text body of escaped keys, paging in the query",
         SyncApi::syncFileList{5, {"k1", "k+2&x"}, 0, 1000, 3}, 3, "POST", "/service/rl/5/sync/file/list",
         "pagingRow=1000&startNum=0", "resourceKey=k1&resourceKey=k%2B2%26x"},
        {"loginList", SyncApi::loginList{}, 3, "POST", "/service/sync/getLoginList", ""},
        {"quota without rl", SyncApi::quota{}, std::nullopt, "GET", "/service/quota/get", ""},
        {"quota with rl 3", SyncApi::quota{}, 3, "GET", "/service/rl/3/quota/get", ""},
        {"user ignores rl", SyncApi::user{}, 3, "GET", "/service/user/get", ""},
    };

    const std::string guid = YVDevice::guid();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This asks whether a location is given, not whether it is nonzero, because 0 is a real
        // location that yields "rl/0". Clearing it in the other branch keeps the location of one
        // row from reaching the next.
        if (c.resourceLocation)
            YVNetworkConfig::setResourceLocation(*c.resourceLocation);
        else
            YVNetworkConfig::clearResourceLocation();
        // Sent while the row's location is in force; the target built below reads the path under
        // the same setting.
        const auto logged = sent(c.value);
        // The request core takes method, path and task at once; asked one by one they are the same.
        const SyncApi target(c.value);
        const auto route = target.route();
        EXPECT_EQ(route.method, target.method());
        EXPECT_EQ(route.path, target.path());
        EXPECT_EQ(route.task.parameters, target.task().parameters);
        EXPECT_EQ(logged.method, c.method);
        EXPECT_EQ(logged.rawPath, c.rawPath);
        EXPECT_EQ(logged.query, c.query);
        EXPECT_EQ(logged.bodyHead, c.body);
        // The size is compared as well as the head, so a body with more bytes than the expected
        // text also fails.
        EXPECT_EQ(logged.bodySize, static_cast<std::int64_t>(c.body.size()));
        if (!c.contentType.empty()) {
            EXPECT_EQ(logged.header("Content-Type"), c.contentType);
        }
        // The exact lookup also fixes the lower-case spelling of the name. The value ends with a
        // semicolon after the last cookie too.
        EXPECT_EQ(exactHeader(logged, "cookie"), "PEMRA_SES=session-1; PEMRA_LOC=kr;");
        EXPECT_EQ(logged.header("User-Agent"), YVCommonTool::userAgent());
        // The device GUID appears twice, at the end of this header and alone in UniqueKey, and
        // both must be the same one.
        EXPECT_EQ(logged.header("YorviSvcType"), "Tavik/YV-EXVODIVERI Ver 0.1|" + guid);
        EXPECT_EQ(logged.header("UniqueKey"), guid);
        // The request is received by the local service, yet it names the API host.
        EXPECT_EQ(logged.host, "drive-api.kaltopemra.example");
    }
}

TEST_F(SyncApiTest, WithoutCookiesTheCookieHeaderIsEmpty)
{
    YVLoginCookieManager::clearCookies();
    // Passes both when the header is sent with no value and when it is not sent at all.
    EXPECT_EQ(exactHeader(sent(SyncApi::user{}), "cookie").value_or(""), "");
}

TEST_F(SyncApiTest, CheckUploadAnswersWhereTheContentGoes)
{
    const auto parent = root();
    const auto existing = control().makeFile(parent, "a.txt", "x");
    // Runs one upload check and decodes the answer, so that success and refusal come back in the
    // same result type. Size, date and add-on key are fixed; only parent, name and overwrite flag
    // vary between the checks.
    const auto check = [](const std::string& parentKey, const std::string& name, bool overwrite) {
        const auto target = SyncApi::make(
            SyncApi::checkUpload{parentKey, name, 5, "2024-05-06T07:08:09+09:00", overwrite, std::string("GUID")});
        return YVNetworkProvider::decodeBody<YVFileCheckUploadResult>(
            YVNetworkProvider::shared().sendAndWait(target, 0));
    };

    // A new name gets a key of its own; the content goes to the storage server of the service.
    const auto fresh = check(parent, "new.txt", true);
    // Stops the test here on a refusal, since the lines below read the value of the result.
    ASSERT_TRUE(fresh.ok()) << fresh.error().description();
    EXPECT_EQ(fresh->uploadPath(), "/storage/u/" + fresh->fileId());
    // The full address is made from the port the service is listening on in this run, so it cannot
    // be written as a constant.
    EXPECT_EQ(fresh->uploadUrl(), "https://127.0.0.1:" + std::to_string(service_.port()) + fresh->uploadPath());
    EXPECT_FALSE(control().item(fresh->fileId())); // nothing is there before the content
    // Another new name must get another key, even though nothing has been uploaded under the first
    // one yet.
    EXPECT_NE(check(parent, "other.txt", true)->fileId(), fresh->fileId());

    // A file that is replaced keeps its key.
    const auto replaced = check(parent, "a.txt", true);
    ASSERT_TRUE(replaced.ok());
    // The key is compared with the one the service gave when a.txt was made, so the replaced file
    // is still the same item to whoever holds its key.
    EXPECT_EQ(replaced->fileId(), existing["resourceKey"]);

    // Refusals are status errors whose code and description the fail-code table knows.
    struct Refusal
    {
        std::string parentKey;
        std::string name;
        bool overwrite;
        std::int64_t status;
        std::int64_t failCode;
    };
    // The three rows are an existing name without overwrite (409, fail code 4), an unknown parent
    // folder (404, fail code 29) and a name with a slash in it (400, fail code 23). The first uses
    // the a.txt made above and differs from the accepted replacement only in its overwrite flag.
    for (const auto& r : {Refusal{parent, "a.txt", false, 409, 4}, Refusal{"no-such-folder", "b.txt", true, 404, 29},
                          Refusal{parent, "a/b", true, 400, 23}}) {
        SCOPED_TRACE(r.name);
        const auto refused = check(r.parentKey, r.name, r.overwrite);
        // Fatal, because the checks after it read the error, which exists only when the call was
        // refused.
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().kind, YVNetworkError::Kind::Status);
        EXPECT_EQ(refused.error().error.code, r.status);
        // The table gets the decoded error itself, so this covers the way from the HTTP answer to
        // the fail code: 409 arrives as the error's code and comes out as 4.
        EXPECT_EQ(YVErrorCodeInfo::returnSyncFailCodeBasedError(&refused.error().error, true), r.failCode);
    }
}

TEST(SyncApiValues, RetryCountsBodiesAndOrderTexts)
{
    // The count is the last field of these cases, so each request carries its own: 3 here and 2 in
    // the next line. Cases without such a field, such as user and moveFile, give 0.
    EXPECT_EQ(SyncApi(SyncApi::fileInfo{"k", 1, 3}).apiRetryTimes(), 3);
    EXPECT_EQ(SyncApi(SyncApi::syncFolderList{"k", 1, 0, 1000, 2}).apiRetryTimes(), 2);
    EXPECT_EQ(SyncApi(SyncApi::syncFileList{1, {"k"}, 0, 1000, 3}).apiRetryTimes(), 3);
    EXPECT_EQ(SyncApi(SyncApi::user{}).apiRetryTimes(), 0);
    EXPECT_EQ(SyncApi(SyncApi::moveFile{}).apiRetryTimes(), 0);

    // An empty list still yields one pair with an empty value, not an empty body.
    EXPECT_EQ(SyncApi::folderKeysBody({}), "resourceKey=");
    // A space becomes "%20" and not "+", and a real "+" becomes "%2B", so the two cannot be
    // confused. Escaping "&" and "=" keeps a key from splitting its pair: "e+f=g" stays one value.
    EXPECT_EQ(SyncApi::folderKeysBody({"a b", "c&d", "e+f=g"}),
              "resourceKey=a%20b&resourceKey=c%26d&resourceKey=e%2Bf%3Dg");

    EXPECT_EQ(fileListOrderFromText("asc"), FileListOrder::asc);
    EXPECT_EQ(fileListOrderFromText("dsc"), FileListOrder::dsc);
    // Only the exact lower-case wire words are accepted. The usual "desc" and the upper-case "ASC"
    // give no order at all, rather than a default.
    EXPECT_EQ(fileListOrderFromText("desc"), std::nullopt);
    EXPECT_EQ(fileListOrderFromText("ASC"), std::nullopt);
    EXPECT_EQ(fileListOrderText(FileListOrder::dsc), "dsc");

    // Ids from the server stay one path segment whatever they hold.
    EXPECT_EQ(SyncApi(SyncApi::groupFolderSetting{"1", "../x?y"}).path(),
              "/rl/1/v1/collabo-drives/..%2Fx%3Fy/domain-setting");
    // An id of just ".." holds no character that usually needs escaping, but as a plain segment it
    // would mean one level up, so here the dots themselves are escaped.
    EXPECT_EQ(SyncApi(SyncApi::checkUpload{".."}).path(), "v1/files/%2E%2E");
}
