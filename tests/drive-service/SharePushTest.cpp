// The changes of shares the service publishes by itself: each control endpoint makes the change in the
// store and its message reaches a subscriber of the session user.
#include "platform/http/HttpTransport.h"
#include "platform/mqtt/MqttClient.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

namespace {

using namespace std::chrono_literals;

constexpr const char* kUserIdNo = "42";

// Every message on the topics it subscribed, as (topic, payload).
class Subscriber final : public platform::MqttClientEvents
{
public:
    bool connected() const
    {
        std::lock_guard lock(mutex_);
        return connected_;
    }
    bool subscribed() const
    {
        std::lock_guard lock(mutex_);
        return subscribed_;
    }
    std::vector<std::pair<std::string, nlohmann::json>> messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }

    void mqttConnectFailed(const platform::MqttClientError&) override {}
    void mqttConnectAck(int code, const std::string&) override
    {
        std::lock_guard lock(mutex_);
        connected_ = code == 0;
    }
    void mqttMessage(const std::string& topic, const std::string& payload) override
    {
        std::lock_guard lock(mutex_);
        messages_.emplace_back(topic, nlohmann::json::parse(payload));
    }
    void mqttSubscribeAck(const std::vector<platform::MqttTopicQos>& granted, const std::vector<std::string>&) override
    {
        std::lock_guard lock(mutex_);
        subscribed_ = !granted.empty();
    }
    void mqttUnsubscribeAck(const std::vector<std::string>&) override {}
    void mqttPing() override {}
    void mqttPong() override {}
    void mqttDisconnected(const std::optional<platform::MqttClientError>&) override {}
    void mqttPublished(int) override {}
    void mqttPublishAcknowledged(int) override {}

private:
    mutable std::mutex mutex_;
    bool connected_ = false;
    bool subscribed_ = false;
    std::vector<std::pair<std::string, nlohmann::json>> messages_;
};

class SharePush : public ::testing::Test
{
protected:
    void SetUp() override
    {
        yvtest::LocalDriveServiceOptions options;
        options.dataFolder = temp_ / "service";
        options.broker = true;
        service_ = std::make_unique<yvtest::LocalDriveService>(options);
        control().setSession({{"qevSes", "secret-q"}, {"pemraReLoc", "JP"}, {"userIdNo", kUserIdNo}});
        platform::HttpTransport::shared().setSettings(service_->httpSettings());
        client_ = platform::makeMqttClient("share-test", "localhost", static_cast<std::uint16_t>(service_->brokerPort()));
        client_->setUsername(std::string("pemra.JP.") + kUserIdNo);
        client_->setPassword("secret-q");
        client_->setEvents(events_);
        ASSERT_TRUE(client_->connect());
        ASSERT_TRUE(yvtest::waitFor([&] { return events_->connected(); }));
        client_->subscribe({{"#", 1}});
        ASSERT_TRUE(yvtest::waitFor([&] { return events_->subscribed(); }));
    }
    void TearDown() override
    {
        if (client_)
            client_->disconnect();
        platform::HttpTransport::shared().setSettings({});
    }

    yvtest::DriveServiceControl& control() { return service_->control(); }

    // The next message the subscriber got, bounded.
    std::pair<std::string, nlohmann::json> next()
    {
        if (!yvtest::waitFor([&] { return events_->messages().size() > seen_; }))
            return {};
        return events_->messages()[seen_++];
    }

    yvtest::TempDir temp_{"yvsharepush"};
    std::unique_ptr<yvtest::LocalDriveService> service_;
    std::shared_ptr<Subscriber> events_ = std::make_shared<Subscriber>();
    std::unique_ptr<platform::MqttClient> client_;
    std::size_t seen_ = 0;
};

TEST_F(SharePush, EachShareChangeIsMadeAndPublished)
{
    const auto added = control().post("/share/add", {{"name", "Plans"},
                                                     {"ownerId", "owner9"},
                                                     {"ownerName", "Owner Nine"},
                                                     {"userName", "Nine"},
                                                     {"clientKey", "device-7"}});
    const std::string rootKey = added.at("root").at("rootKey");
    const std::string shareTopic = "owner9_" + std::to_string(added.at("root").at("shareNo").get<std::int64_t>());
    const std::string file = control().makeFile(rootKey, "a.txt", "words").at("resourceKey");
    // The file's own change comes between: it is on the share's topic.
    const auto user = [](nlohmann::json message) {
        message["ownerId"] = "owner9";
        message["targetId"] = {kUserIdNo};
        return message;
    };

    struct Step
    {
        std::string what;
        std::function<void()> make;
        std::string topic;
        nlohmann::json message;
    };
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
         [&] { control().post("/share/access", {{"rootKey", rootKey}, {"ownership", "R"}}); },
         shareTopic,
         user({{"action", "ADDON_NOTI_update_share_folder"},
               {"target", {rootKey}},
               {"targetPath", {"/"}},
               {"detail", {{"actionName", "changeAuth"}, {"userName", "Owner Nine"}}}})},
        {"root renamed",
         [&] { control().post("/share/rename", {{"rootKey", rootKey}, {"name", "Roadmap"}}); },
         kUserIdNo,
         user({{"action", "ADDON_NOTI_update_share_folder"},
               {"target", {rootKey}},
               {"targetPath", {"/Plans"}},
               {"detail", {{"actionName", "sharedRootRename"}, {"resourceName", "Roadmap"}}}})},
        {"removed",
         [&] { control().post("/share/remove", {{"rootKey", rootKey}, {"userName", "Nine"}}); },
         kUserIdNo,
         user({{"action", "ADDON_NOTI_remove_share_folder"},
               {"target", {rootKey}},
               {"detail", {{"actionName", "cancelShared"}, {"resourceName", "Roadmap"}, {"userName", "Nine"}}}})},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.make();
        const auto [topic, message] = next();
        EXPECT_EQ(topic, step.topic);
        EXPECT_EQ(message, step.message);
        if (step.what == "right changed") {
            EXPECT_EQ(control().item(file)->at("memberShare").at("ownership"), "R");
        } else if (step.what == "root renamed") {
            EXPECT_EQ(control().item(file)->at("resourcePath"), "/Roadmap/a.txt");
        }
    }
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
    ASSERT_TRUE(yvtest::waitFor([&] { return events_->messages().size() == 2; }));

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
        try {
            status = control().post(path, body).at("_status");
        } catch (const std::runtime_error&) {
            status = 404;
        }
        EXPECT_GE(status, 400) << path << " " << body.dump();
    }
    // A change after them is the next message: none of the refused ones was published.
    control().post("/share/access", {{"rootKey", shareKey}, {"ownership", "R"}});
    ASSERT_TRUE(yvtest::waitFor([&] { return events_->messages().size() >= 3; }));
    EXPECT_EQ(events_->messages()[2].second.at("detail").at("actionName"), "changeAuth");
    EXPECT_EQ(control().item(folder)->at("resourcePath"), "/Plans/Inner");
}

} // namespace
