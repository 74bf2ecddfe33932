// The server facade's share operations against the local drive service: share-link settings of group,
// personal and shared folders, links made, read and deleted, leaving, relieving and cancelling shares,
// each with the resource location of its path.
#include "tests/serverapi/facade/ServerFacadeFixture.h"

#include "app/serverapi/YVAPIFactory.h"

#include <future>

namespace {

using namespace facadetest;
using nlohmann::json;

// Runs the share operations of YVServerDataModel against the local drive service and checks their
// results together with raw request paths, whose /rl/ part shows the resource location used. The
// fixture sets two different locations for the length of a test, addRoot puts a group or share on
// the drive, and answerOnce replaces a single answer to try odd bodies. Some calls return their
// result and others hand it to callbacks, which the tests collect through promises. What counts as
// success differs between operations, above all in how a code of zero is written.
constexpr const char* kSharePath = "Shared folder.localized/Team";

class ServerFacadeSharesTest : public ServerFacadeTest
{
protected:
    // The user's own location is 7; the shared paths of these tests are at location 3.
    ServerFacadeSharesTest()
    {
        // The two numbers differ so that a raw path shows which one was used: the personal
        // settings go to /service/rl/7/, those of a shared folder to /service/rl/3/. Both are kept
        // outside the fixture, so the destructor has to set them back to 0 for the tests that
        // follow.
        YVAPIFactory::setupFactory(7);
        YVUserInfo::singleUserInfo().setResourcelocation(3);
    }
    ~ServerFacadeSharesTest() override
    {
        YVUserInfo::singleUserInfo().setResourcelocation(0);
        YVAPIFactory::setupFactory(0);
    }

    std::string addRoot(const char* kind, const json& extra)
    {
        return control().addRoot(kind, "Team", extra)["root"]["rootKey"].get<std::string>();
    }

    // Replaces the answer to one request on this path. The next one gets the service's own answer
    // again, which the tests rely on when they repeat a call.
    void answerOnce(const std::string& path, const std::string& body)
    {
        yvtest::DriveFault fault;
        fault.path = path;
        fault.body = body;
        fault.times = 1;
        control().addFault(fault);
    }

    // The code the leave callback receives.
    std::int64_t leave(const std::string& key)
    {
        // The callback holds a reference to code, so the value has to arrive before this function
        // returns. The time limit is checked with EXPECT because ASSERT cannot be used in a
        // function that returns a value.
        std::promise<std::int64_t> code;
        YVServerDataModel::removeShareByResourceKey(key, kSharePath,
                                                    [&](std::int64_t value) { code.set_value(value); });
        auto future = code.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return future.get();
    }
};

} // namespace

TEST_F(ServerFacadeSharesTest, GroupSettingsOfMessageRoomsAndOtherGroupFolders)
{
    addRoot("group", {{"groupId", "g1"}});
    const json full = {{"useLink", "Y"},
                       {"isShareLinkAvailable", true},
                       {"isSecurityLinkAvailable", true},
                       {"isPasswordLinkAvailable", true},
                       {"isOfficeLinkAvailable", false}};
    EXPECT_EQ(YVServerDataModel::loadGroupShareLinkConfig("g1", kSharePath, true), full);
    const auto info = control().requestsTo("/v1/collabo-drives/g1");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].rawPath, "/rl/3/v1/collabo-drives/g1");
    EXPECT_EQ(info[0].param("expandFields"), "domain-setting");

    // Settings that a body lacks are left out of the result, not set to false. usePublicLink false
    // gives N and isShareLinkAvailable false; an empty domainSetting adds nothing to a useLink
    // given directly.
    const std::pair<const char*, json> odd[] = {
        {R"({"domainSetting":{"collaboDriveLink":{"usePublicLink":false}}})",
         {{"useLink", "N"}, {"isShareLinkAvailable", false}}},
        {R"({"useLink":true})", {{"useLink", "Y"}}},
        {R"({"useLink":false,"domainSetting":{}})", {{"useLink", "N"}}},
    };
    for (const auto& [body, settings] : odd) {
        SCOPED_TRACE(body);
        answerOnce("/v1/collabo-drives/g1", body);
        EXPECT_EQ(YVServerDataModel::loadGroupShareLinkConfig("g1", kSharePath, true), settings);
    }
    EXPECT_FALSE(YVServerDataModel::loadGroupShareLinkConfig("missing", kSharePath, true));

    // Passing false leads to another request, /service/group/get, and hands back the group's
    // record instead of the link settings picked out above.
    const auto group = YVServerDataModel::loadGroupShareLinkConfig("g1", kSharePath, false);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->at("groupId"), "g1");
    EXPECT_EQ(control().requestsTo("/service/group/get").at(0).rawPath, "/service/rl/3/group/get");
    EXPECT_FALSE(YVServerDataModel::loadGroupShareLinkConfig("missing", kSharePath, false));
}

TEST_F(ServerFacadeSharesTest, PersonalAndSharedSettingsAndLinks)
{
    control().clearRequests();
    EXPECT_FALSE(YVServerDataModel::loadPersonalShareLinkConfig(""));
    EXPECT_FALSE(YVServerDataModel::loadSharedShareLinkConfig("", kSharePath));
    EXPECT_TRUE(control().requests().empty());

    // The key names nothing on the drive and still gets an answer, because the settings asked for
    // are those of the domain.
    const auto personal = YVServerDataModel::loadPersonalShareLinkConfig("any");
    ASSERT_TRUE(personal);
    EXPECT_EQ(personal->at("usePublicLink"), true);
    EXPECT_EQ(control().requestsTo("/service/config/domain/get").at(0).rawPath, "/service/rl/7/config/domain/get");

    const auto shared = addRoot("shared", {});
    const auto sharedSettings = YVServerDataModel::loadSharedShareLinkConfig(shared, kSharePath);
    ASSERT_TRUE(sharedSettings);
    EXPECT_EQ(sharedSettings->at("resourceKey"), shared);
    EXPECT_EQ(control().requestsTo("/service/shared/get").at(0).rawPath, "/service/rl/3/shared/get");
    EXPECT_FALSE(YVServerDataModel::loadSharedShareLinkConfig("no-such-key", kSharePath));

    const auto file = control().makeFile(rootKey(), "a.txt", "abc")["resourceKey"].get<std::string>();
    const auto link = YVServerDataModel::createShareLinkWithResourceKey(file, "My Drive.localized/a.txt", "view");
    ASSERT_TRUE(link);
    const auto shareNo = link->at("shareNo").get<std::int64_t>();
    EXPECT_EQ(control().requestsTo("/service/shareLink/owner/create").at(0).rawPath,
              "/service/rl/3/shareLink/owner/create");
    EXPECT_FALSE(YVServerDataModel::createShareLinkWithResourceKey("no-such-key", kSharePath, "view"));

    std::promise<json> read;
    // The share number goes in as text here and as a number when deleting. The failure callback
    // sets null, so a refused call ends in a mismatch below instead of an endless wait.
    YVServerDataModel::getShareLinkWithResourceKey(
        file, std::to_string(shareNo), "My Drive.localized/a.txt", [&](const json& answer) { read.set_value(answer); },
        [&](const YVError&) { read.set_value(nullptr); });
    EXPECT_EQ(read.get_future().get()["result"]["shareNo"], shareNo);
    std::promise<bool> deleted;
    YVServerDataModel::deleteShareLinkWithResourceKey(
        file, shareNo, "My Drive.localized/a.txt", [&](const json&) { deleted.set_value(true); },
        [&](const YVError&) { deleted.set_value(false); });
    EXPECT_TRUE(deleted.get_future().get());
    EXPECT_EQ(control().requestsTo("/service/shareLink/owner/delete").at(0).rawPath,
              "/service/rl/3/shareLink/owner/delete");
}

TEST_F(ServerFacadeSharesTest, LeavingPassesTheAnswersCodeOn)
{
    const auto shared = addRoot("shared", {});
    EXPECT_EQ(leave(shared), 0);
    EXPECT_EQ(control().requestsTo("/service/shared/leave").at(0).rawPath, "/service/rl/3/shared/leave");

    // A numeric 0 passes as 0, a missing code becomes -1 and the text 1301 becomes a number. The
    // share was already left by the first call, but these answers come from answerOnce and do not
    // depend on it.
    answerOnce("/service/shared/leave", R"({"code":0,"message":"ok"})");
    EXPECT_EQ(leave(shared), 0);
    answerOnce("/service/shared/leave", R"({"message":"ok"})");
    EXPECT_EQ(leave(shared), -1);
    answerOnce("/service/shared/leave", R"({"code":"1301","message":"no"})");
    EXPECT_EQ(leave(shared), 1301);
    // Nothing is waiting for an answer without a callback.
    YVServerDataModel::removeShareByResourceKey(shared, kSharePath, nullptr);
}

TEST_F(ServerFacadeSharesTest, RelieveAndCancelAreDoneOnlyOnTheTextCodeZero)
{
    addRoot("group", {{"groupId", "g2"}});
    // A numeric 0 does not count as done here, unlike when leaving a share. The second call gets
    // the service's own answer and succeeds for the same permission; the third fails because that
    // permission is gone.
    answerOnce("/service/v2/group/permission/delete", R"({"code":0,"message":"ok"})");
    EXPECT_FALSE(YVServerDataModel::relievePermissionWithPermissionId("p1", "g2", kSharePath));
    EXPECT_TRUE(YVServerDataModel::relievePermissionWithPermissionId("p1", "g2", kSharePath));
    EXPECT_FALSE(YVServerDataModel::relievePermissionWithPermissionId("p1", "g2", kSharePath));
    // This path has no /rl/ part, even though the share path is passed in.
    EXPECT_EQ(control().requestsTo("/service/v2/group/permission/delete").at(0).rawPath,
              "/service/v2/group/permission/delete");

    const auto shared = control().addRoot("shared", "Other", json::object())["root"];
    const auto shareNo = std::to_string(shared["shareNo"].get<std::int64_t>());
    // A text code other than zero is a refusal. After it the real cancel works once, and repeating
    // it fails.
    answerOnce("/service/share/cancel", R"({"code":"5","message":"no"})");
    EXPECT_FALSE(YVServerDataModel::cancelShareWithShareNo(shareNo, kSharePath));
    EXPECT_TRUE(YVServerDataModel::cancelShareWithShareNo(shareNo, kSharePath));
    EXPECT_FALSE(YVServerDataModel::cancelShareWithShareNo(shareNo, kSharePath));
    EXPECT_EQ(control().requestsTo("/service/share/cancel").at(0).rawPath, "/service/rl/3/share/cancel");
}
