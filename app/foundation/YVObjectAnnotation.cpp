#include "app/foundation/YVObjectAnnotation.h"

#include "app/foundation/YVDictionaryAdditions.h"
#include "app/logging/YVLog.h"

#include <array>

namespace {

// Names every object answers to that describe the object itself, not its data.
constexpr std::array<std::string_view, 4> kExcludedNames = {"hash", "superclass", "description", "debugDescription"};

} // namespace

bool YVObjectAnnotation::isSerializationObject(const nlohmann::json& value)
{
    return !value.is_binary() && !value.is_discarded();
}

bool YVObjectAnnotation::isExcludedName(std::string_view name)
{
    for (const std::string_view excluded : kExcludedNames)
        if (name == excluded)
            return true;
    return false;
}

std::string YVObjectAnnotation::jsonText(const nlohmann::json& serialization)
{
    // A class without properties is described by its name, whose JSON text is the name itself.
    if (serialization.is_string())
        return serialization.get<std::string>();
    return YVDictionaryAdditions::jsonString(serialization);
}

void YVObjectAnnotation::logRefusedValue(std::string_view className, std::string_view propertyName)
{
    // The value itself is not logged: records carry cookies.
    YVLogWarn(YVLogCategoryApiResult, "{}.{}: value of another type left out", className, propertyName);
}
