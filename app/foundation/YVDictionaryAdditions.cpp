#include "app/foundation/YVDictionaryAdditions.h"

#include "app/foundation/YVUnicodeText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kPrettyIndent = 2;

// True when the value, with everything inside it, can be written as JSON as it is.
bool isValidJSONObject(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
        return false;
    case nlohmann::json::value_t::number_float:
        return std::isfinite(value.get<double>());
    case nlohmann::json::value_t::string:
        return YVUnicodeText::isValidUTF8(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
        return std::all_of(value.begin(), value.end(), isValidJSONObject);
    case nlohmann::json::value_t::object:
        for (const auto& [key, element] : value.items()) {
            if (!YVUnicodeText::isValidUTF8(key) || !isValidJSONObject(element))
                return false;
        }
        return true;
    default:
        return true;
    }
}

// Compact text of a value that needs no walking: bad UTF-8 becomes U+FFFD, non-finite numbers null.
std::string dumpLenient(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool isLeftOut(const nlohmann::json& value)
{
    return value.is_binary() || value.is_discarded();
}

std::string writeJSONText(const nlohmann::json& value);

// A collection that holds something unwritable: its entries one by one, without the left-out ones, so
// no separator is written for them.
std::string writeCollectionByHand(const nlohmann::json& collection)
{
    const bool isObject = collection.is_object();
    std::string text(1, isObject ? '{' : '[');
    bool first = true;
    for (const auto& [key, element] : collection.items()) {
        if (isLeftOut(element))
            continue;
        if (!first)
            text += ',';
        first = false;
        if (isObject)
            text += dumpLenient(nlohmann::json(key)) + ':';
        text += writeJSONText(element);
    }
    text += isObject ? '}' : ']';
    return text;
}

std::string writeJSONText(const nlohmann::json& value)
{
    if (isValidJSONObject(value))
        return value.dump(kPrettyIndent);
    if (value.is_object() || value.is_array())
        return writeCollectionByHand(value);
    if (isLeftOut(value))
        return "null";
    return dumpLenient(value);
}

} // namespace

std::string YVDictionaryAdditions::jsonString(const nlohmann::json& dictionary)
{
    return writeJSONText(dictionary);
}

void YVDictionaryAdditions::setObjectIfNotNil(nlohmann::json& dictionary, const nlohmann::json& value,
                                              std::string_view forKey)
{
    if (value.is_null())
        return;
    if (!dictionary.is_object() && !dictionary.is_null())
        return;
    dictionary[std::string(forKey)] = value;
}
