/*
 * Reads the "detail" object of a push message leniently and writes it back as a dictionary. Each
 * field goes through a helper that yields nothing on a wrong type, so reading has no failure path.
 * Writing skips empty fields, leaving their keys out instead of storing null.
 */
#include "app/session/YVMqttMessageDetail.h"

#include <nlohmann/json.hpp>

namespace {

std::optional<std::string> textOf(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// A JSON integer as its decimal text; text such as "3" is not an integer and stays empty.
std::optional<std::string> integerTextOf(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    // Unsigned must be tested first, since the library's integer test also accepts unsigned
    // values: 18446744073709551615 read as signed would come out as "-1". A number such as 3.0 is
    // a float and passes neither test.
    if (it->is_number_unsigned())
        return std::to_string(it->get<std::uint64_t>());
    if (it->is_number_integer())
        return std::to_string(it->get<std::int64_t>());
    return std::nullopt;
}

void put(nlohmann::json& object, const char* key, const std::optional<std::string>& value)
{
    if (value)
        object[key] = *value;
}

} // namespace

YVMqttMessageDetail YVMqttMessageDetail::read(const nlohmann::json& object)
{
    YVMqttMessageDetail detail;
    detail.actionName_ = textOf(object, "actionName");
    detail.userName_ = textOf(object, "userName");
    detail.resourceName_ = textOf(object, "resourceName");
    detail.targetSrc_ = textOf(object, "targetSrc");
    detail.targetDst_ = textOf(object, "targetDst");
    // A code of 3 is held as "3" and written by dictionary() as text, so reading that dictionary
    // again leaves this field empty.
    detail.kickoutCode_ = integerTextOf(object, "kickoutCode");
    detail.autologin_ = textOf(object, "autologin");
    return detail;
}

nlohmann::json YVMqttMessageDetail::dictionary() const
{
    nlohmann::json object = nlohmann::json::object();
    put(object, "actionName", actionName_);
    put(object, "userName", userName_);
    put(object, "resourceName", resourceName_);
    put(object, "targetSrc", targetSrc_);
    put(object, "targetDst", targetDst_);
    put(object, "kickoutCode", kickoutCode_);
    put(object, "autologin", autologin_);
    return object;
}
