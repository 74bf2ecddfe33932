#pragma once

// Dictionary helpers. Dictionaries, lists and the values in them are nlohmann::json values; the JSON
// null value stands for an absent value.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

class YVDictionaryAdditions
{
public:
    // The dictionary as JSON text: pretty-printed when every value in it can be written as JSON. Values
    // that cannot (binary data, numbers that are not finite, text that is not UTF-8) do not break the
    // text: binary data is left out with its key, a non-finite number is written as null and bad UTF-8 as
    // U+FFFD, so the answer is always valid JSON with integers and doubles written exactly. Any other
    // value gives its own JSON text (a number its decimal text).
    static std::string jsonString(const nlohmann::json& dictionary);

    // Sets the value under the key unless the value is null or an empty std::optional.
    static void setObjectIfNotNil(nlohmann::json& dictionary, const nlohmann::json& value, std::string_view forKey);
    template <class T>
    static void setObjectIfNotNil(nlohmann::json& dictionary, const std::optional<T>& value, std::string_view forKey)
    {
        if (value)
            setObjectIfNotNil(dictionary, *value, forKey);
    }
};
