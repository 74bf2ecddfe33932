#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

// Fields of a server answer or a page message read leniently: a text field may come as a number and a
// number as a text; anything else reads as empty or 0.
class YVJsonFields
{
public:
    static std::string text(const nlohmann::json& object, const char* key);
    static std::int64_t integer(const nlohmann::json& object, const char* key);
};
