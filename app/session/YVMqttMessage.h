#pragma once

// A push message as the broker delivers it: one UTF-8 JSON object. "ownerId" and "action" are required
// texts; the lists, "clientKey", "topic", "detail" (an object) and "data" may be absent or null and must
// otherwise have their type; other keys are ignored. A message exists only by reading a payload.

#include "app/rest/YVExpected.h"
#include "app/session/YVMappingError.h"
#include "app/session/YVMqttMessageDetail.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How a push message is handled, from its "action" (compared exactly).
enum YVMqttMessageAction : std::int64_t {
    YVMqttMessageActionUpdateSync = 10,        // "ADDON_NOTI_update_sync"
    YVMqttMessageActionUpdateShareFolder = 11, // "ADDON_NOTI_update_share_folder"
    YVMqttMessageActionRemoveShareFolder = 12, // "ADDON_NOTI_remove_share_folder"
    YVMqttMessageActionResourceSync = 13,      // "ADDON_NOTI_resource_sync"
    YVMqttMessageActionGroupUpdate = 14,       // "ADDON_NOTI_group_update"
    YVMqttMessageActionPublicGroupUpdate = 15, // "ADDON_NOTI_public_group_update"
    YVMqttMessageActionKickout = 16,           // "ADDON_NOTI_kickout"
    YVMqttMessageActionUpdateConfig = 17,      // "ADDON_NOTI_update_config"
    YVMqttMessageActionZep = 18,               // "ADDON_NOTI_zep"
    YVMqttMessageActionOther = 99,             // any other text
};

class YVMqttMessage
{
public:
    using StringList = std::vector<std::string>;

    // Reads payload bytes by the push message rules; bytes that are not UTF-8 or not JSON, a missing
    // required field or a field of the wrong type give decodingError.
    static YVExpected<YVMqttMessage, YVMappingError> decode(std::string_view payload);
    // A message from a JSON text, or none after logging "decode json failed: " with the reason.
    static std::optional<YVMqttMessage> initWithJson(std::string_view json);

    // The message as a dictionary: "ownerId" and "action" always, the other fields when present, the
    // detail as a nested object of its non-empty fields (all text); no "messageAction".
    nlohmann::json dictionary() const;

    const std::optional<StringList>& target() const { return target_; }
    const std::optional<StringList>& targetId() const { return targetId_; }
    const std::optional<StringList>& targetPath() const { return targetPath_; }
    const std::string& ownerId() const { return ownerId_; }
    const std::string& action() const { return action_; }
    const std::optional<std::string>& clientKey() const { return clientKey_; }
    const std::optional<std::string>& topic() const { return topic_; }
    const std::optional<YVMqttMessageDetail>& detail() const { return detail_; }
    const std::optional<std::string>& data() const { return data_; }
    // Derived from action() on every read.
    std::int64_t messageAction() const;

    // The topic on which the message arrived; set once by the receiver before it hands the message on.
    void setTopic(std::string topic) { topic_ = std::move(topic); }

    // The code of an action text: 10 to 18 for the known texts, 99 for any other.
    static std::int64_t actionCode(std::string_view action);

private:
    YVMqttMessage() = default;

    std::optional<StringList> target_;
    std::optional<StringList> targetId_;
    std::optional<StringList> targetPath_;
    std::string ownerId_;
    std::string action_;
    std::optional<std::string> clientKey_;
    std::optional<std::string> topic_;
    std::optional<YVMqttMessageDetail> detail_;
    std::optional<std::string> data_;
};
