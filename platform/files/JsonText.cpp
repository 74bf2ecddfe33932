/*
 * Parses JSON behind a nesting limit: a plain scan counts brackets before the library builds any
 * value, and text nested too deep is not parsed at all. Failure comes back as a discarded value
 * instead of an exception, with the reason in the failure string when one is given.
 */
#include "platform/files/JsonText.h"

#include <nlohmann/json.hpp>

namespace platform {
namespace {

template <class Json> Json parseBounded(std::string_view text, std::string* failure)
{
    if (jsonNestsDeeperThan(text, kMaxJsonNesting)) {
        if (failure)
            *failure = "nested deeper than " + std::to_string(kMaxJsonNesting) + " levels";
        return Json(nlohmann::json::value_t::discarded);
    }
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded() && failure)
        *failure = "not JSON";
    return value;
}

} // namespace

bool jsonNestsDeeperThan(std::string_view text, std::size_t limit)
{
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        // Brackets inside a string are text, and the escape flag keeps an escaped quote from
        // ending the string early.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 2, [[]] passes and the third bracket of [[[ returns at once.
            if (++depth > limit)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

nlohmann::json parseJson(std::string_view text, std::string* failure)
{
    return parseBounded<nlohmann::json>(text, failure);
}

nlohmann::ordered_json parseOrderedJson(std::string_view text, std::string* failure)
{
    return parseBounded<nlohmann::ordered_json>(text, failure);
}

} // namespace platform
