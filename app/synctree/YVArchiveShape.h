#pragma once

// The strict check of an archived record before it is read: every key must be one of the record's
// fields and hold a value of the field's kind. A record of another shape reads as absent, never as a
// partial record (the privileged helper reads the same values).

#include <nlohmann/json_fwd.hpp>

#include <initializer_list>
#include <string_view>

namespace YVArchiveShape {

enum class Kind { Boolean, Integer, Text, Object };

struct Field
{
    std::string_view key;
    Kind kind;
};

// YES when `coder` is an object whose keys are all among `fields` with values of their kind (a boolean
// may be stored as a number, as archives of numbers-as-booleans are).
bool matches(const nlohmann::json& coder, std::initializer_list<Field> fields);

} // namespace YVArchiveShape
