#pragma once

// Readings of values in the server's item dictionaries, which send numbers as numbers or as text and
// booleans as numbers. The null object is a value of its own: callers that must tell it from an absent
// key ask isNull first.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace YVServerValue {

// The value under `key` of an object; nullptr when absent or when `object` is no object.
const nlohmann::json* find(const nlohmann::json& object, std::string_view key);
bool isNull(const nlohmann::json* value);
// A value that is present and not the null object.
bool isPresent(const nlohmann::json* value);
// The integer value: numbers (fractions dropped), booleans as 0/1, text by its leading decimal digits
// (after blanks and a sign); 0 for anything else.
std::int64_t integerValue(const nlohmann::json* value);
// The boolean value: booleans, numbers other than 0, text beginning (after blanks, a sign and zeros)
// with Y, y, T, t or a digit 1-9.
bool boolValue(const nlohmann::json* value);
// Text as found; numbers become their decimal text; nothing for absent, null or any other value.
std::optional<std::string> text(const nlohmann::json* value);
// A number object: numbers as they are, numeric text by its integer value; nothing otherwise.
std::optional<std::int64_t> number(const nlohmann::json* value);

} // namespace YVServerValue
