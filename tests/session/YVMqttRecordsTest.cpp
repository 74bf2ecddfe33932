// Push payloads read into push records, and written back.
#include "app/session/YVMqttMessage.h"
#include "app/session/YVMqttNoticeMessage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <ostream>
#include <string>

namespace {

// One row of the table: a payload and what each of the two readers makes of it. The notice column
// counts only in rows without a messageAction, because the test returns before the notice reader
// when the push message was read.
struct PayloadCase
{
    const char* name;
    std::string payload;
    // Read as a push message: its code; none when it is not one.
    std::optional<std::int64_t> messageAction;
    // Read as a notice when it is not a push message.
    bool notice = false;
};

// googletest finds this overload by argument-dependent lookup and prints the row's name on a
// failure instead of the struct's raw bytes.
void PrintTo(const PayloadCase& c, std::ostream* out)
{
    *out << c.name;
}

class PayloadTable : public testing::TestWithParam<PayloadCase>
{
};

TEST_P(PayloadTable, ReadsByThePushRules)
{
    const auto& c = GetParam();
    const auto message = YVMqttMessage::decode(c.payload);
    // Fatal on purpose: past this line a read message also has an expected code, so both can be
    // dereferenced below.
    ASSERT_EQ(message.ok(), c.messageAction.has_value()) << c.name;
    if (message) {
        EXPECT_EQ(message->messageAction(), *c.messageAction);
        return;
    }
    // Text that is not JSON, JSON of the wrong shape and bytes that are not UTF-8 all end in this
    // one error kind.
    EXPECT_EQ(message.error().kind, YVMappingError::decodingError);
    EXPECT_EQ(YVMqttNoticeMessage::decode(c.payload).ok(), c.notice) << c.name;
}

// Supplies the two keys a push message cannot do without, so that a row varies in its action
// alone.
std::string withAction(const std::string& action)
{
    return nlohmann::json{{"ownerId", "1"}, {"action", action}}.dump();
}

// Known action texts give 10 to 18 and are matched with their case: "ADDON_NOTI_Update_Sync" falls
// to 99 like any unknown text. Null in an optional field is accepted, a value of the wrong type
// there refuses the whole message. The row names become test names, so they must be unique and
// consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Payloads, PayloadTable,
    testing::Values(
        PayloadCase{"minimal", R"({"ownerId":"1","action":"ADDON_NOTI_update_sync"})", 10},
        PayloadCase{"updateShare", withAction("ADDON_NOTI_update_share_folder"), 11},
        PayloadCase{"removeShare", withAction("ADDON_NOTI_remove_share_folder"), 12},
        PayloadCase{"resourceSync", withAction("ADDON_NOTI_resource_sync"), 13},
        PayloadCase{"groupUpdate", withAction("ADDON_NOTI_group_update"), 14},
        PayloadCase{"publicGroupUpdate", withAction("ADDON_NOTI_public_group_update"), 15},
        PayloadCase{"kickout", withAction("ADDON_NOTI_kickout"), 16},
        PayloadCase{"updateConfig", withAction("ADDON_NOTI_update_config"), 17},
        PayloadCase{"zep", withAction("ADDON_NOTI_zep"), 18},
        PayloadCase{"otherCase", withAction("ADDON_NOTI_Update_Sync"), 99},
        PayloadCase{"unknown", withAction("something"), 99},
        PayloadCase{"nullsAreEmpty",
                    R"({"ownerId":"1","action":"x","target":null,"clientKey":null,"detail":null,"data":null})", 99},
        PayloadCase{"extraKeysIgnored", R"({"ownerId":"1","action":"x","other":[1,2]})", 99},
        PayloadCase{"noOwner", R"({"action":"ADDON_NOTI_zep"})", std::nullopt},
        PayloadCase{"ownerNotText", R"({"ownerId":1,"action":"ADDON_NOTI_zep"})", std::nullopt},
        PayloadCase{"targetAsText", R"({"ownerId":"1","action":"x","target":"k"})", std::nullopt},
        PayloadCase{"targetListOfNumbers", R"({"ownerId":"1","action":"x","target":[1]})", std::nullopt},
        PayloadCase{"detailText", R"({"ownerId":"1","action":"x","detail":"x"})", std::nullopt},
        PayloadCase{"detailTextAndTargetText", R"({"ownerId":"1","action":"x","detail":"x","target":"k"})",
                    std::nullopt},
        PayloadCase{"notice", R"({"code":1,"platform":2,"domainId":3})", std::nullopt, true},
        PayloadCase{"noticeCodeAsText", R"({"code":"1","platform":2,"domainId":3})", std::nullopt, false},
        PayloadCase{"noticeFraction", R"({"code":1.5,"platform":2,"domainId":3})", std::nullopt, false},
        PayloadCase{"notJson", "not json at all", std::nullopt, false},
        PayloadCase{"array", R"([{"ownerId":"1","action":"x"}])", std::nullopt, false},
        PayloadCase{"notUtf8", std::string("{\"ownerId\":\"\xff\xfe\",\"action\":\"x\"}"), std::nullopt, false},
        PayloadCase{"empty", "", std::nullopt, false}),
    [](const testing::TestParamInfo<PayloadCase>& info) { return std::string(info.param.name); });

TEST(YVMqttMessage, DetailIsReadLenientlyAndWrittenBackAsText)
{
    const auto message = YVMqttMessage::decode(R"({"ownerId":"7","action":"ADDON_NOTI_kickout",
        "target":["k1"],"targetPath":["/a/"],"topic":"t","data":"d",
        "detail":{"kickoutCode":3,"actionName":5,"userName":"u","autologin":null}})");
    ASSERT_TRUE(message);
    const auto& detail = message->detail();
    ASSERT_TRUE(detail);
    // The integer 3 arrives as text. Inside detail a value of an unsuitable type leaves its field
    // empty and does not refuse the message, unlike the top-level fields in the table above.
    EXPECT_EQ(detail->kickoutCode(), "3");
    EXPECT_FALSE(detail->actionName()); // 5 is not text
    EXPECT_EQ(detail->userName(), "u");
    EXPECT_FALSE(detail->autologin());

    const auto dictionary = message->dictionary();
    // Fields without a value are left out, not written as null: actionName and autologin disappear
    // from detail, clientKey and targetId from the message. The code "3" stays text, so writing
    // does not restore the integer that was read.
    EXPECT_EQ(dictionary, nlohmann::json::parse(R"({"target":["k1"],"targetPath":["/a/"],"ownerId":"7",
        "action":"ADDON_NOTI_kickout","topic":"t","data":"d","detail":{"kickoutCode":"3","userName":"u"}})"));
    // The numeric code is derived from the action text and can be had again from it, so it is not
    // written.
    EXPECT_FALSE(dictionary.contains("messageAction"));
}

TEST(YVMqttMessage, KickoutCodeOnlyFromIntegers)
{
    // Pastes the value into the JSON unquoted, so the caller decides its type: 8 is a number,
    // "\"8\"" a string.
    auto codeOf = [](const std::string& value) {
        const auto message =
            YVMqttMessage::decode(R"({"ownerId":"1","action":"x","detail":{"kickoutCode":)" + value + "}}");
        EXPECT_TRUE(message);
        return message->detail()->kickoutCode();
    };
    EXPECT_EQ(codeOf("8"), "8");
    EXPECT_EQ(codeOf("-1"), "-1");
    EXPECT_EQ(codeOf("\"8\""), std::nullopt);
    EXPECT_EQ(codeOf("8.5"), std::nullopt);

    const auto empty = YVMqttMessage::decode(R"({"ownerId":"1","action":"x","detail":{}})");
    // An empty detail object still yields a detail, whereas an absent one yields none; written
    // back it must be an empty object and not null.
    ASSERT_TRUE(empty && empty->detail());
    EXPECT_EQ(empty->detail()->dictionary(), nlohmann::json::object());
}

TEST(YVMqttMessage, InitWithJson)
{
    // Without ownerId and action there is no message, just as when decoding.
    EXPECT_FALSE(YVMqttMessage::initWithJson("{}"));
    const auto message = YVMqttMessage::initWithJson(
        R"({"target":["a"],"targetId":["u"],"targetPath":["/p"],"ownerId":"1","action":"ADDON_NOTI_zep",
            "clientKey":"ck","topic":"t","detail":{"actionName":"move"},"data":"x"})");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->target(), std::vector<std::string>{"a"});
    EXPECT_EQ(message->targetId(), std::vector<std::string>{"u"});
    EXPECT_EQ(message->targetPath(), std::vector<std::string>{"/p"});
    EXPECT_EQ(message->clientKey(), "ck");
    EXPECT_EQ(message->topic(), "t");
    EXPECT_EQ(message->data(), "x");
    EXPECT_EQ(message->detail()->actionName(), "move");
    EXPECT_EQ(message->messageAction(), YVMqttMessageActionZep);
}

TEST(YVMqttNoticeMessage, WritesItsIntegers)
{
    // The extra key "x" does not stop the reading and is gone from what is written back.
    const auto notice = YVMqttNoticeMessage::decode(R"({"code":1,"platform":2,"domainId":3,"x":"y"})");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->dictionary(), nlohmann::json::parse(R"({"code":1,"platform":2,"domainId":3})"));
}

} // namespace
