/*
 * Reads a push notice made of three mandatory integers and writes it back under the same keys.
 * decode() shares the payload parsing with YVMqttMessage, then stops at the first field that is
 * absent or not a signed 64-bit integer.
 */
#include "app/session/YVMqttNoticeMessage.h"

#include "app/session/YVMqttPayload.h"

#include <limits>
#include <optional>

namespace {

// A JSON integer that fits a signed 64-bit number.
std::optional<std::int64_t> integerOf(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        // 9223372036854775808 is one above the signed maximum and would turn negative in the cast,
        // so it is refused and decode() reports the field.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    return std::nullopt;
}

} // namespace

YVExpected<YVMqttNoticeMessage, YVMappingError> YVMqttNoticeMessage::decode(std::string_view payload)
{
    auto object = YVMqttPayloadObject(payload);
    if (!object)
        return object.error();
    YVMqttNoticeMessage notice;
    // Pairs each key with the member it fills. {"code": 1} stores the code, then fails on
    // "platform", and the half-filled notice is discarded.
    for (auto [key, field] : {std::pair{"code", &notice.code_}, std::pair{"platform", &notice.platform_},
                              std::pair{"domainId", &notice.domainId_}}) {
        const auto value = integerOf(*object, key);
        if (!value)
            return YVMappingError{YVMappingError::decodingError,
                                  std::string("field \"") + key + "\" is missing or not an integer"};
        *field = *value;
    }
    return notice;
}

nlohmann::json YVMqttNoticeMessage::dictionary() const
{
    return {{"code", code_}, {"platform", platform_}, {"domainId", domainId_}};
}
