// The drive service as a program: dispatch by host and path, the answer envelopes, fault knobs,
// the session, and its store surviving a restart.
#include "platform/http/HttpTransport.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

namespace {

using platform::HttpBody;
using platform::HttpMethod;
using platform::HttpRequest;

constexpr const char* kDriveHost = "drive-api.kaltopemra.example";
constexpr const char* kAuthHost = "auth.kaltopemra.example";
// The session the service hands out by default; every API needs it.
constexpr const char* kSessionCookie = "PEMRA_SES=session-1";

class DriveServiceTest : public ::testing::Test
{
protected:
    // Everything starts in the initialiser list, so a service that fails to start by throwing
    // fails the test before its body runs. The transport takes its settings from the running
    // service.
    DriveServiceTest() : service_(options()), transport_(service_.httpSettings()) {}

    // Each call names the same data folder under dir_, so a second service built from these
    // options opens the first one's store. The restart test depends on that.
    yvtest::LocalDriveServiceOptions options()
    {
        yvtest::LocalDriveServiceOptions options;
        options.dataFolder = dir_.path() / "service";
        options.hosts = {{kDriveHost, "drive"}, {kAuthHost, "auth"}};
        return options;
    }

    // Sends one request with the default session cookie. A form, even an empty one, turns it into
    // a POST; without one the request keeps its default method.
    platform::HttpResult call(const std::string& host, const std::string& pathAndQuery,
                              std::optional<platform::HttpFields> form = std::nullopt)
    {
        HttpRequest request;
        request.url = yvtest::LocalDriveService::url(host, pathAndQuery);
        request.idleTimeout = std::chrono::seconds(10);
        request.headers.add("Cookie", kSessionCookie);
        if (form) {
            request.method = HttpMethod::Post;
            request.body = HttpBody::form(*form);
        }
        return transport_.perform(request);
    }

    // For calls that must be answered with JSON. The ok() check doesn't stop the helper, so a
    // failed call goes on to the parse, which throws on a body that isn't JSON and ends the test
    // there.
    nlohmann::json json(const std::string& host, const std::string& pathAndQuery,
                        std::optional<platform::HttpFields> form = std::nullopt)
    {
        const auto result = call(host, pathAndQuery, std::move(form));
        EXPECT_TRUE(result.ok());
        return nlohmann::json::parse(result.response.body);
    }

    yvtest::DriveServiceControl& control() { return service_.control(); }

    // The order of these three matters: options() reads dir_ while service_ is built, and
    // transport_ reads service_. Destruction runs the other way, so the service is gone before its
    // folder is.
    yvtest::TempDir dir_{"yv-drive-service"};
    yvtest::LocalDriveService service_;
    platform::HttpTransport transport_;
};

// The same API must answer with and without an "rl/<number>" part in the path, and the request log
// must show the number apart from the path.
TEST_F(DriveServiceTest, DispatchesByHostAndPathWithAndWithoutResourceLocation)
{
    const auto root = control().personalRootKey();
    control().makeFolder(root, "Docs");

    const auto plain = json(kDriveHost, "/service/sync/resource/list?resourceKey=root&limit=2000");
    const auto located = json(kDriveHost, "/service/rl/3/sync/resource/list?resourceKey=root&limit=2000");
    EXPECT_EQ(plain["code"], 0);
    EXPECT_EQ(plain["result"], located["result"]);
    // A folder's path ends with "/", as the drive writes it.
    EXPECT_EQ(plain["result"]["resources"][0]["resourcePath"], "/Docs/");
    EXPECT_FALSE(plain["result"].contains("nextCursor"));

    const auto made = json("files.kaltopemra.example", "/rl/5/file/mkdir.api?resourceKey=root&resourceName=New");
    EXPECT_EQ(made["code"], 0);
    EXPECT_TRUE(control().itemAtPath("root", "/New"));

    const auto logged = control().requests();
    // Only the three HTTP calls above count; the makeFolder and itemAtPath calls made through
    // control() leave no entry.
    ASSERT_EQ(logged.size(), 3u);
    // -1 stands for a path without a resource location.
    EXPECT_EQ(logged[0].rl, -1);
    EXPECT_EQ(logged[1].rl, 3);
    EXPECT_EQ(logged[1].path, "/service/sync/resource/list");
    EXPECT_EQ(logged[2].rl, 5);
    EXPECT_EQ(logged[2].path, "/file/mkdir.api");

    // A host serves only its own API.
    const auto wrongHost = call(kAuthHost, "/service/sync/getServerTime");
    // ok() means that an answer came back, whatever its status, so a 404 passes here and the
    // status needs its own check.
    ASSERT_TRUE(wrongHost.ok());
    EXPECT_EQ(wrongHost.response.status, 404);
}

// The envelopes differ between APIs: some give "code" as a number and others as text, so the
// comparisons with 0 and "0" are deliberate and not interchangeable.
TEST_F(DriveServiceTest, AnswersWithTheEnvelopesTheClientReads)
{
    const auto root = control().personalRootKey();
    const auto docs = control().makeFolder(root, "Docs")["resourceKey"].get<std::string>();
    control().makeFile(docs, "a.txt", "12345");
    const auto shared = control().addRoot("shared", "Team", {{"shareId", "s1"}, {"ownerId", "boss"}});
    control().addRoot("public", "Company", {{"groupId", "g1"}});

    // Update list: text code, changes since the base time, and the time to go on from.
    const auto changes =
        json(kDriveHost, "/service/v2/sync/updateList?baseTime=0&resourceKey=root&startNum=0&pagingRow=1000");
    EXPECT_EQ(changes["code"], "0");
    EXPECT_EQ(changes["result"]["updateList"].size(), 2u); // the root (Docs made) and Docs (a.txt)
    EXPECT_GT(changes["result"]["serverBaseTime"].get<std::int64_t>(), 0);

    const auto folders = json(kDriveHost, "/service/sync/folder/list?resourceKey=root&startNum=0&pagingRow=1000");
    EXPECT_EQ(folders["code"], "0");
    // The folder asked about is part of its own listing: the root and Docs make 2. The shared and
    // public roots are not counted.
    EXPECT_EQ(folders["result"]["folderList"].size(), 2u);
    EXPECT_FALSE(folders["result"]["folderList"][1].contains("resourceSize"));

    HttpRequest fileList;
    fileList.method = HttpMethod::Post;
    fileList.url = yvtest::LocalDriveService::url(kDriveHost, "/service/sync/file/list?startNum=0&pagingRow=1000");
    // The body repeats resourceKey, once for each folder. The root holds no file directly, so the
    // only entry expected is a.txt from Docs, with the 5 bytes of "12345".
    fileList.body = HttpBody::bytes("resourceKey=" + docs + "&resourceKey=" + root);
    fileList.headers.add("Cookie", kSessionCookie);
    const auto files = nlohmann::json::parse(transport_.perform(fileList).response.body);
    EXPECT_EQ(files["code"], "0");
    ASSERT_EQ(files["result"]["fileList"].size(), 1u);
    EXPECT_EQ(files["result"]["fileList"][0]["parentResourceKey"], docs);
    EXPECT_EQ(files["result"]["fileList"][0]["resourceSize"], 5);

    const auto sharedList = json(kDriveHost, "/service/shared/list?sort=name&order=asc&startNum=0&pagingRow=200");
    // Only the shared root is listed here; the public one shows up in the group list further down.
    ASSERT_EQ(sharedList["result"]["list"].size(), 1u);
    const auto& record = sharedList["result"]["list"][0];
    EXPECT_EQ(record["shareId"], "s1");
    // ownerId was given flat to addRoot but comes back nested under memberShare.
    EXPECT_EQ(record["memberShare"]["ownerId"], "boss");
    EXPECT_EQ(record["storage"], "cloud");
    EXPECT_EQ(record["resourceKey"], shared["item"]["resourceKey"]);

    const auto groups = json(kDriveHost, "/service/addon/public-group/list?includeOfficeFolder=1");
    ASSERT_EQ(groups["result"].size(), 1u);
    EXPECT_EQ(groups["result"][0]["groupId"], "g1");
    EXPECT_EQ(groups["result"][0]["name"], "Company");

    const auto size = json(kDriveHost, "/service/file/getFolderSize?sameDepth=false&resourceKey=" + docs);
    EXPECT_EQ(size["message"], "success");
    EXPECT_EQ(size["result"]["totalSize"], 5);

    // An unknown key is still answered with a normal envelope that carries an error code as text.
    const auto lockInfo = json(kDriveHost, "/service/file/getLockInfo?resourceKey=nope");
    EXPECT_EQ(lockInfo["code"], "1101");
}

// The first fault is limited to one request, while the second sets no limit and must still hold on
// its second call. Fault paths are written without the resource location, yet they match requests
// that have one.
TEST_F(DriveServiceTest, FaultsApplyToTheirPathForAsManyRequestsAsScripted)
{
    control().addFault({.path = "/service/sync/getServerTime", .code = 2001, .message = "expired", .times = 1});
    control().addFault({.path = "/service/shared/", .prefix = true, .code = 1998, .codeAsText = true});

    EXPECT_EQ(json(kDriveHost, "/service/rl/2/sync/getServerTime")["code"], 2001);
    EXPECT_EQ(json(kDriveHost, "/service/sync/getServerTime")["code"], 0);
    EXPECT_EQ(json(kDriveHost, "/service/shared/list")["code"], "1998");
    EXPECT_EQ(json(kDriveHost, "/service/shared/list")["code"], "1998");

    // Both calls are found under the plain path, including the one sent through rl/2. The fault
    // field tells which of them was failed on purpose.
    const auto logged = control().requestsTo("/service/sync/getServerTime");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_FALSE(logged[0].fault.empty());
    EXPECT_TRUE(logged[1].fault.empty());
}

TEST_F(DriveServiceTest, FaultsMatchedByAParameterFailOnlyThatFoldersListing)
{
    const auto root = control().personalRootKey();
    const auto shut = control().makeFolder(root, "Shut")["resourceKey"].get<std::string>();
    const auto open = control().makeFolder(root, "Open")["resourceKey"].get<std::string>();
    // Posted as raw JSON, so this also covers the control endpoint's own field names. The param
    // entry narrows the fault to requests whose resourceKey is the Shut folder.
    control().post("/faults", {{"path", "/service/sync/folder/list"},
                               {"param", {{"resourceKey", shut}}},
                               {"code", 3101},
                               {"codeAsText", true}});

    for (const char* prefix : {"", "/service/rl/2"}) {
        SCOPED_TRACE(prefix);
        const std::string query = "?startNum=0&pagingRow=1000&resourceKey=";
        // An empty prefix stands for the plain "/service" base, so the two rounds ask for
        // /service/sync/folder/list and /service/rl/2/sync/folder/list.
        const std::string base = std::string(prefix).empty() ? "/service" : prefix;
        EXPECT_EQ(json(kDriveHost, base + "/sync/folder/list" + query + shut)["code"], "3101");
        const auto answered = json(kDriveHost, base + "/sync/folder/list" + query + open);
        EXPECT_EQ(answered["code"], "0");
        // Open has no subfolders, so the one entry is Open itself.
        EXPECT_EQ(answered["result"]["folderList"].size(), 1u);
    }
    const auto logged = control().requestsTo("/service/sync/folder/list");
    ASSERT_EQ(logged.size(), 4u);
    // Each round asks for Shut and then Open, so entry 0 is the failed call and entry 1 the
    // answered one.
    EXPECT_FALSE(logged[0].fault.empty());
    EXPECT_TRUE(logged[1].fault.empty());
}

TEST_F(DriveServiceTest, EnforcedSessionsExpireAndRotateThroughTheRefresh)
{
    control().setSession({{"value", "s-1"}});
    // The fixture's cookie names the session before it.
    EXPECT_EQ(json(kDriveHost, "/service/sync/getServerTime")["code"], 2002);

    HttpRequest withCookie;
    withCookie.url = yvtest::LocalDriveService::url(kDriveHost, "/service/sync/getServerTime");
    // The session must be found among other cookies, not just when it stands first.
    withCookie.headers.add("Cookie", "other=1; PEMRA_SES=s-1");
    EXPECT_EQ(nlohmann::json::parse(transport_.perform(withCookie).response.body)["code"], 0);

    HttpRequest refresh;
    refresh.url = yvtest::LocalDriveService::url(kAuthHost, "/api/token/expiretime/refresh");
    refresh.headers.add("Cookie", "PEMRA_SES=s-1");
    const auto refreshed = transport_.perform(refresh);
    ASSERT_TRUE(refreshed.ok());
    EXPECT_EQ(nlohmann::json::parse(refreshed.response.body)["code"], 0);
    // A missing header becomes an empty string, which then fails the prefix check below instead of
    // throwing.
    const auto cookie = refreshed.response.headers.value("Set-Cookie").value_or("");
    EXPECT_EQ(cookie.rfind("PEMRA_SES=", 0), 0u);
    // The semicolon ends the value, so a new one such as "s-12" would pass while an unchanged
    // "s-1" followed by attributes would not.
    EXPECT_EQ(cookie.find("s-1;"), std::string::npos);

    // The old value no longer opens the drive.
    EXPECT_EQ(nlohmann::json::parse(transport_.perform(withCookie).response.body)["code"], 2002);
}

TEST_F(DriveServiceTest, KeepsItsStoreAcrossARestartAndStopsForGood)
{
    // The key is kept to compare after the restart: an equal key shows that the item was read back
    // and not made anew.
    const auto key = control().makeFile(control().personalRootKey(), "kept.txt", "data")["resourceKey"];
    // The transport keeps its connection for reuse; the stop closes it instead of waiting for it.
    ASSERT_TRUE(call(kDriveHost, "/service/sync/getServerTime").ok());
    const auto pid = service_.pid();
    EXPECT_TRUE(service_.stop()) << "the service had to be killed";
    // Signal 0 sends nothing and only asks whether the process exists. An exited child that nobody
    // has waited for still counts as existing, so this also checks that stop() reaped it.
    EXPECT_NE(::kill(pid, 0), 0);

    yvtest::LocalDriveService again(options());
    const auto item = again.control().itemAtPath("root", "/kept.txt");
    ASSERT_TRUE(item);
    EXPECT_EQ((*item)["resourceKey"], key);
}

TEST_F(DriveServiceTest, SignsWithAGivenCaSoOneTrustServesSeveralServices)
{
    // The this-> is needed because the new variable hides the method of the same name within its
    // own initialiser.
    auto options = this->options();
    // The first service is still running on its own folder, so the second one needs a separate
    // store.
    options.dataFolder = dir_.path() / "second";
    options.caCert = service_.caPath();
    options.caKey = service_.caPath().parent_path() / "ca-key.pem";
    yvtest::LocalDriveService second(options);
    EXPECT_EQ(second.caPath(), service_.caPath());

    platform::HttpSettings settings;
    // Only the first service's CA is trusted, while connectTo leads to the second service. The
    // call can succeed only if the second one's certificate was signed by that CA.
    settings.caBundle = service_.caPath();
    settings.connectTo.push_back(second.connectTo());
    platform::HttpTransport transport(settings);
    HttpRequest request;
    request.url = yvtest::LocalDriveService::url(kDriveHost, "/service/sync/getServerTime");
    request.headers.add("Cookie", kSessionCookie);
    const auto result = transport.perform(request);
    ASSERT_TRUE(result.ok()) << result.error->description;
    // The counts prove which service answered: both serve the same host names, so the answer alone
    // would not tell.
    EXPECT_EQ(second.control().requests().size(), 1u);
    EXPECT_TRUE(control().requests().empty());
}

} // namespace
