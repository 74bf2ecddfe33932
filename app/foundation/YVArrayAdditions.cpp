#include "app/foundation/YVArrayAdditions.h"

#include "app/foundation/YVDictionaryAdditions.h"

#include <nlohmann/json.hpp>

std::string YVArrayAdditions::jsonString(const nlohmann::json& list)
{
    return YVDictionaryAdditions::jsonString(list);
}

bool YVArrayAdditions::isEmpty(const nlohmann::json& value)
{
    return value.is_null() || (value.is_array() && value.empty());
}
