/*
 * Looks up one key and converts between number and text. A missing key and a value that is not an
 * object end alike, because find() then gives end().
 */
#include "app/foundation/YVJsonFields.h"

#include <nlohmann/json.hpp>

std::string YVJsonFields::text(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end())
        return {};
    if (found->is_string())
        return found->get<std::string>();
    // Only whole numbers become text; a fraction such as 1.5 falls through to the empty text.
    if (found->is_number_integer())
        return std::to_string(found->get<std::int64_t>());
    return {};
}

std::int64_t YVJsonFields::integer(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end())
        return 0;
    if (found->is_number())
        return found->get<std::int64_t>();
    // stoll() stops at the first character that is no digit, so "12ab" gives 12. Text without
    // leading digits, or beyond 64 bits, throws and gives 0.
    if (found->is_string()) {
        try {
            return std::stoll(found->get<std::string>());
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}
