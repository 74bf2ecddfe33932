/*
 * Checks a payload in three steps, encoding, syntax and outer type, each with its own reason,
 * before any record reads fields.
 */
#include "app/session/YVMqttPayload.h"

#include "app/foundation/YVUnicodeText.h"
#include "platform/files/JsonText.h"

YVExpected<nlohmann::json, YVMappingError> YVMqttPayloadObject(std::string_view payload)
{
    if (!YVUnicodeText::isValidUTF8(payload))
        return YVMappingError{YVMappingError::decodingError, "the payload is not UTF-8"};
    nlohmann::json value = platform::parseJson(payload);
    if (value.is_discarded())
        return YVMappingError{YVMappingError::decodingError, "the payload is not JSON"};
    // Texts such as [1] or 7 are valid JSON but hold no named fields.
    if (!value.is_object())
        return YVMappingError{YVMappingError::decodingError, "the payload is not a JSON object"};
    return value;
}
