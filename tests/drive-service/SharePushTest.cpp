// The changes of shares the service publishes by itself: each control endpoint makes the change in the
// store and its message reaches a subscriber of the session user.
#include "platform/http/HttpTransport.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/drive-service/PushSubscriber.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;

// The session user's number: it ends the name the subscriber listens on and is itself the topic of
// messages meant for this user.
constexpr const char* kUserIdNo = "42";

// Gives each test its own service with a broker and a connected subscriber, so the messages seen
// come from that test alone.
class SharePush : public ::testing::Test
{
protected:
    void SetUp() override
    {
        yvtest::LocalDriveServiceOptions options;
        options.dataFolder = temp_ / "service";
        options.broker = true;
        service_ = std::make_unique<yvtest::LocalDriveService>(options);
        // Must come before the subscriber, which uses the same three values: the password
        // "secret-q" and the name "pemra.JP.42". The defaults of the session would not fit them.
        control().setSession({{"qevSes", "secret-q"}, {"pemraReLoc", "JP"}, {"userIdNo", kUserIdNo}});
        platform::HttpTransport::shared().setSettings(service_->httpSettings());
        subscriber_ = std::make_unique<yvtest::PushSubscriber>(service_->brokerPort(),
                                                               std::string("pemra.JP.") + kUserIdNo, "secret-q");
        // A fatal failure here skips the test body, which would otherwise wait for messages that
        // cannot come.
        ASSERT_TRUE(subscriber_->start());
    }
    void TearDown() override
    {
        // The subscriber goes while the broker still runs; the service itself is destroyed later,
        // with the fixture's members.
        subscriber_.reset();
        // The transport is shared by the whole process, so the settings for this service must not
        // reach the next test.
        platform::HttpTransport::shared().setSettings({});
    }

    yvtest::DriveServiceControl& control() { return service_->control(); }

    // The next message the subscriber got, bounded.
    std::pair<std::string, nlohmann::json> next()
    {
        // Messages that arrived earlier count too, so none is lost between two calls. On a timeout
        // the empty pair makes the caller's comparison fail instead of hanging.
        if (!yvtest::waitFor([&] { return subscriber_->messages().size() > seen_; }))
            return {};
        return subscriber_->messages()[seen_++];
    }

    // Declared first and so destroyed last, after the service that keeps its data in it.
    yvtest::TempDir temp_{"yvsharepush"};
    std::unique_ptr<yvtest::LocalDriveService> service_;
    std::unique_ptr<yvtest::PushSubscriber> subscriber_;
    // How many messages next() has handed out, which is also the index of the following one.
    std::size_t seen_ = 0;
};

// Walks one share through its life and compares each published message in order. The steps build
// on each other, so they cannot be reordered.
TEST_F(SharePush, EachShareChangeIsMadeAndPublished)
{
    const auto added = control().post("/share/add", {{"name", "Plans"},
                                                     {"ownerId", "owner9"},
                                                     {"ownerName", "Owner Nine"},
                                                     {"userName", "Nine"},
                                                     {"clientKey", "device-7"}});
    const std::string rootKey = added.at("root").at("rootKey");
    // Messages about the inside of a share use the owner and the share number as topic: share
    // number 5 gives "owner9_5".
    const std::string shareTopic = "owner9_" + std::to_string(added.at("root").at("shareNo").get<std::int64_t>());
    const std::string file = control().makeFile(rootKey, "a.txt", "words").at("resourceKey");
    // The file's own change comes between: it is on the share's topic.
    const auto user = [](nlohmann::json message) {
        // Adds the fields that all the expected messages have in common.
        message["ownerId"] = "owner9";
        // A braced single value becomes a JSON array here, so this is ["42"] and not "42".
        message["targetId"] = {kUserIdNo};
        return message;
    };

    // One change with the topic and the complete message it must cause; `what` labels failures and
    // picks the extra store checks.
    struct Step
    {
        std::string what;
        std::function<void()> make;
        std::string topic;
        nlohmann::json message;
    };
    // The first two steps do nothing because the calls above already made their changes and the
    // messages are waiting in order.
    const std::vector<Step> steps = {
        {"added", [] {}, kUserIdNo,
         user({{"action", "ADDON_NOTI_update_share_folder"},
               {"target", {rootKey}},
               {"targetPath", {"/Plans/"}},
               {"clientKey", "device-7"},
               {"detail", {{"actionName", "sharedFolder"}, {"userName", "Nine"}}}})},
        {"file added inside", [] {}, shareTopic,
         user({{"action", "ADDON_NOTI_update_sync"}, {"target", {rootKey}}, {"targetPath", {"/"}}})},
        {"right changed",
         [&] {
             control().post("/share/access", {{"rootKey", rootKey}, {"ownership", "R"}});
         },
         shareTopic,
         user({{"action", "ADDON_NOTI_update_share_folder"},
               {"target", {rootKey}},
               {"targetPath", {"/"}},
               {"detail", {{"actionName", "changeAuth"}, {"userName", "Owner Nine"}}}})},
        {"root renamed",
         [&] {
             // The expected message names the old path "/Plans", while the new name stands in its
             // detail.
             control().post("/share/rename", {{"rootKey", rootKey}, {"name", "Roadmap"}});
         },
         kUserIdNo,
         user({{"action", "ADDON_NOTI_update_share_folder"},
               {"target", {rootKey}},
               {"targetPath", {"/Plans"}},
               {"detail", {{"actionName", "sharedRootRename"}, {"resourceName", "Roadmap"}}}})},
        {"removed",
         [&] {
             // The message is expected to say "Roadmap", so this step depends on the rename before
             // it.
             control().post("/share/remove", {{"rootKey", rootKey}, {"userName", "Nine"}});
         },
         kUserIdNo,
         user({{"action", "ADDON_NOTI_remove_share_folder"},
               {"target", {rootKey}},
               {"detail", {{"actionName", "cancelShared"}, {"resourceName", "Roadmap"}, {"userName", "Nine"}}}})},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.make();
        // Takes exactly one message per step; an extra one would shift the comparisons of the
        // later steps.
        const auto [topic, message] = next();
        EXPECT_EQ(topic, step.topic);
        // Compares the whole object, so an unexpected additional field fails as well.
        EXPECT_EQ(message, step.message);
        if (step.what == "right changed") {
            // Checked on the file inside, to show that the change reaches the items below the
            // share's root.
            EXPECT_EQ(control().item(file)->at("memberShare").at("ownership"), "R");
        } else if (step.what == "root renamed") {
            EXPECT_EQ(control().item(file)->at("resourcePath"), "/Roadmap/a.txt");
        }
    }
    // Removing the share must take its content along, not just the root.
    EXPECT_FALSE(control().item(rootKey));
    EXPECT_FALSE(control().item(file));
}

TEST_F(SharePush, RefusedShareChangesPublishNothing)
{
    const std::string personal = control().personalRootKey();
    const auto group = control().addRoot("group", "Team", {{"ownerId", "g1"}, {"groupId", "g1"}});
    const std::string groupKey = group.at("root").at("rootKey");
    const auto share = control().post("/share/add", {{"name", "Plans"}});
    const std::string shareKey = share.at("root").at("rootKey");
    const std::string folder = control().makeFolder(shareKey, "Inner").at("resourceKey");
    // The share and the folder in it publish one message each, and the group root is expected to
    // publish none. Both must have arrived before the refusals, or index 2 below would be the
    // wrong message.
    ASSERT_TRUE(yvtest::waitFor([&] { return subscriber_->messages().size() == 2; }));

    // Three roots or folders that are no shares, a name with a slash, an unknown key and an
    // ownership the service does not accept.
    const std::vector<std::pair<std::string, nlohmann::json>> refused = {
        {"/share/remove", {{"rootKey", personal}}},
        {"/share/remove", {{"rootKey", groupKey}}},
        {"/share/remove", {{"rootKey", folder}}},
        {"/share/rename", {{"rootKey", shareKey}, {"name", "a/b"}}},
        {"/share/rename", {{"rootKey", "no-such-key"}, {"name", "x"}}},
        {"/share/access", {{"rootKey", shareKey}, {"ownership", "N"}}},
    };
    for (const auto& [path, body] : refused) {
        // 404 for what is no share, 409 (with the store's code) for a change the store refuses.
        int status = 0;
        // A refusal shows either as a status in the answer or as a runtime_error. A missing
        // "_status" throws a JSON exception, which is not caught here and fails the test.
        try {
            status = control().post(path, body).at("_status");
        } catch (const std::runtime_error&) {
            status = 404;
        }
        EXPECT_GE(status, 400) << path << " " << body.dump();
    }
    // A change after them is the next message: none of the refused ones was published.
    control().post("/share/access", {{"rootKey", shareKey}, {"ownership", "R"}});
    // Silence cannot be waited for, so the third message is examined instead: a published refusal
    // would stand in its place.
    ASSERT_TRUE(yvtest::waitFor([&] { return subscriber_->messages().size() >= 3; }));
    EXPECT_EQ(subscriber_->messages()[2].second.at("detail").at("actionName"), "changeAuth");
    // The refused rename to "a/b" must have left the path alone.
    EXPECT_EQ(control().item(folder)->at("resourcePath"), "/Plans/Inner");
}

} // namespace
