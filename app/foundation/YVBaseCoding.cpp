#include "app/foundation/YVBaseCoding.h"

#include "app/logging/YVLog.h"
#include "platform/files/JsonText.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace {

const nlohmann::json* valueOf(const nlohmann::json& coder, std::string_view key)
{
    if (!coder.is_object())
        return nullptr;
    const auto it = coder.find(key);
    return it == coder.end() ? nullptr : &*it;
}

} // namespace

std::string YVBaseCoding::archivedData() const
{
    nlohmann::json coder = nlohmann::json::object();
    encodeWithCoder(coder);
    return coder.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool YVBaseCoding::unarchiveFromData(std::string_view data)
{
    std::string failure = "no object";
    const nlohmann::json coder = platform::parseJson(data, &failure);
    if (coder.is_discarded() || !coder.is_object()) {
        YVLogWarn(YVLogCategoryLogin, "archive of {} bytes is not a JSON object: {}", data.size(), failure);
        return false;
    }
    initWithCoder(coder);
    return true;
}

void YVBaseCoding::encodeValue(nlohmann::json& coder, std::string_view key, const std::string& value)
{
    coder[std::string(key)] = value;
}

void YVBaseCoding::encodeValue(nlohmann::json& coder, std::string_view key, const char* value)
{
    if (value != nullptr)
        encodeValue(coder, key, std::string(value));
}

void YVBaseCoding::encodeValue(nlohmann::json& coder, std::string_view key, const std::optional<std::string>& value)
{
    if (value)
        encodeValue(coder, key, *value);
}

void YVBaseCoding::encodeValue(nlohmann::json& coder, std::string_view key, bool value)
{
    coder[std::string(key)] = value;
}

void YVBaseCoding::encodeValue(nlohmann::json& coder, std::string_view key, std::int32_t value)
{
    coder[std::string(key)] = value;
}

void YVBaseCoding::encodeValue(nlohmann::json& coder, std::string_view key, std::int64_t value)
{
    coder[std::string(key)] = value;
}

void YVBaseCoding::encodeValue(nlohmann::json& coder, std::string_view key, double value)
{
    coder[std::string(key)] = value;
}

void YVBaseCoding::decodeValue(const nlohmann::json& coder, std::string_view key, std::string& field)
{
    if (const auto* value = valueOf(coder, key); value && value->is_string())
        field = value->get<std::string>();
}

void YVBaseCoding::decodeValue(const nlohmann::json& coder, std::string_view key, std::optional<std::string>& field)
{
    if (const auto* value = valueOf(coder, key); value && value->is_string())
        field = value->get<std::string>();
}

void YVBaseCoding::decodeValue(const nlohmann::json& coder, std::string_view key, bool& field)
{
    const auto* value = valueOf(coder, key);
    if (value && value->is_boolean())
        field = value->get<bool>();
    else if (value && value->is_number())
        field = value->get<double>() != 0;
}

void YVBaseCoding::decodeValue(const nlohmann::json& coder, std::string_view key, std::int32_t& field)
{
    std::int64_t wide = field;
    decodeValue(coder, key, wide);
    if (wide >= std::numeric_limits<std::int32_t>::min() && wide <= std::numeric_limits<std::int32_t>::max())
        field = static_cast<std::int32_t>(wide);
}

void YVBaseCoding::decodeValue(const nlohmann::json& coder, std::string_view key, std::int64_t& field)
{
    const auto* value = valueOf(coder, key);
    if (value && value->is_number_integer() &&
        (value->is_number_unsigned() ? value->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max() : true))
        field = value->get<std::int64_t>();
    else if (value && value->is_boolean())
        field = value->get<bool>() ? 1 : 0;
}

void YVBaseCoding::decodeValue(const nlohmann::json& coder, std::string_view key, double& field)
{
    if (const auto* value = valueOf(coder, key); value && value->is_number())
        field = value->get<double>();
}
