/*
 * Turns a push payload into a typed message and back into a dictionary. decode() first gets a JSON
 * object from YVMqttPayloadObject, then passes each field through one FieldReader, which remembers
 * the first broken rule; the message is handed out only if none was broken. initWithJson() wraps
 * decode() for callers who need no reason, logging it instead. The action's numeric code is not
 * stored but looked up in a table on each request.
 */
#include "app/session/YVMqttMessage.h"

#include "app/logging/YVLog.h"
#include "app/session/YVMqttPayload.h"

#include <array>
#include <utility>

namespace {

// Searched from the top with exact, case-sensitive comparison, so "addon_noti_zep" gets the code
// for other texts. The array size is spelled out and must grow with a new entry.
constexpr std::array<std::pair<std::string_view, std::int64_t>, 9> kActionCodes{{
    {"ADDON_NOTI_update_sync", YVMqttMessageActionUpdateSync},
    {"ADDON_NOTI_update_share_folder", YVMqttMessageActionUpdateShareFolder},
    {"ADDON_NOTI_remove_share_folder", YVMqttMessageActionRemoveShareFolder},
    {"ADDON_NOTI_resource_sync", YVMqttMessageActionResourceSync},
    {"ADDON_NOTI_group_update", YVMqttMessageActionGroupUpdate},
    {"ADDON_NOTI_public_group_update", YVMqttMessageActionPublicGroupUpdate},
    {"ADDON_NOTI_kickout", YVMqttMessageActionKickout},
    {"ADDON_NOTI_update_config", YVMqttMessageActionUpdateConfig},
    {"ADDON_NOTI_zep", YVMqttMessageActionZep},
}};

// Reads the payload's fields by the push message rules; the first rule broken ends the reading.
class FieldReader
{
public:
    // Keeps a reference, not a copy, so the JSON object must outlive the reader.
    explicit FieldReader(const nlohmann::json& object) : object_(object) {}

    const std::optional<std::string>& failure() const { return failure_; }

    void requiredText(const char* key, std::string& field)
    {
        const auto it = object_.find(key);
        // An explicit null counts as missing here, whereas the optional readers accept it as an
        // absent field.
        if (it == object_.end() || it->is_null())
            return fail(std::string("required field \"") + key + "\" is missing");
        if (!it->is_string())
            return fail(std::string("field \"") + key + "\" is not text");
        field = it->get<std::string>();
    }

    void text(const char* key, std::optional<std::string>& field)
    {
        const nlohmann::json* value = present(key);
        if (!value)
            return;
        if (!value->is_string())
            return fail(std::string("field \"") + key + "\" is not text");
        field = value->get<std::string>();
    }

    void textList(const char* key, std::optional<std::vector<std::string>>& field)
    {
        const nlohmann::json* value = present(key);
        if (!value)
            return;
        if (!value->is_array())
            return fail(std::string("field \"") + key + "\" is not a list of text");
        // Collected separately so that a bad element, as in ["a", 1], leaves the field empty
        // rather than half filled.
        std::vector<std::string> list;
        for (const auto& element : *value) {
            if (!element.is_string())
                return fail(std::string("field \"") + key + "\" is not a list of text");
            list.push_back(element.get<std::string>());
        }
        field = std::move(list);
    }

    void detail(const char* key, std::optional<YVMqttMessageDetail>& field)
    {
        const nlohmann::json* value = present(key);
        if (!value)
            return;
        if (!value->is_object())
            return fail(std::string("field \"") + key + "\" is not an object");
        // Only the outer type can fail; wrong types inside the detail just leave its own fields
        // empty.
        field = YVMqttMessageDetail::read(*value);
    }

private:
    // The member's value when it is present and not null, and nothing has failed yet.
    const nlohmann::json* present(const char* key) const
    {
        // Once a rule has failed, the optional readers see every field as absent and do nothing
        // more.
        if (failure_)
            return nullptr;
        const auto it = object_.find(key);
        return it == object_.end() || it->is_null() ? nullptr : &*it;
    }

    void fail(std::string reason)
    {
        // requiredText() still runs after a failure, so keeping the first reason here stops it
        // from overwriting the original one.
        if (!failure_)
            failure_ = std::move(reason);
    }

    const nlohmann::json& object_;
    std::optional<std::string> failure_;
};

} // namespace

YVExpected<YVMqttMessage, YVMappingError> YVMqttMessage::decode(std::string_view payload)
{
    auto object = YVMqttPayloadObject(payload);
    if (!object)
        return object.error();
    YVMqttMessage message;
    FieldReader reader(*object);
    // The order of these calls decides which reason is reported: {"ownerId": 5} breaks two rules,
    // but the error names "ownerId" as not text, not the missing "action".
    reader.textList("target", message.target_);
    reader.textList("targetId", message.targetId_);
    reader.textList("targetPath", message.targetPath_);
    reader.requiredText("ownerId", message.ownerId_);
    reader.requiredText("action", message.action_);
    reader.text("clientKey", message.clientKey_);
    reader.text("topic", message.topic_);
    reader.detail("detail", message.detail_);
    reader.text("data", message.data_);
    // Checked once after all fields; a partly filled message is dropped here and never reaches the
    // caller.
    if (reader.failure())
        return YVMappingError{YVMappingError::decodingError, *reader.failure()};
    return message;
}

std::optional<YVMqttMessage> YVMqttMessage::initWithJson(std::string_view json)
{
    auto message = decode(json);
    if (!message) {
        YVLogError(YVLogCategoryMqttMessage, "decode json failed: {}", message.error().description());
        return std::nullopt;
    }
    return std::move(message).value();
}

nlohmann::json YVMqttMessage::dictionary() const
{
    // Starts as an explicit object because a default-constructed JSON value is null.
    nlohmann::json object = nlohmann::json::object();
    if (target_)
        object["target"] = *target_;
    if (targetId_)
        object["targetId"] = *targetId_;
    if (targetPath_)
        object["targetPath"] = *targetPath_;
    object["ownerId"] = ownerId_;
    object["action"] = action_;
    if (clientKey_)
        object["clientKey"] = *clientKey_;
    if (topic_)
        object["topic"] = *topic_;
    if (detail_)
        object["detail"] = detail_->dictionary();
    if (data_)
        object["data"] = *data_;
    return object;
}

std::int64_t YVMqttMessage::messageAction() const
{
    return actionCode(action_);
}

std::int64_t YVMqttMessage::actionCode(std::string_view action)
{
    for (const auto& [text, code] : kActionCodes)
        if (action == text)
            return code;
    return YVMqttMessageActionOther;
}
