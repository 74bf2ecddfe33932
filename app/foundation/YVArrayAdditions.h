#pragma once

// List helpers. Lists are nlohmann::json arrays.

#include <nlohmann/json_fwd.hpp>

#include <string>

class YVArrayAdditions
{
public:
    // The list as JSON text, with the same rules as YVDictionaryAdditions::jsonString (binary elements
    // are left out, the text is always valid JSON).
    static std::string jsonString(const nlohmann::json& list);

    // YES for the null value and for an empty list.
    static bool isEmpty(const nlohmann::json& value);
};
