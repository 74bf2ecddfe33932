#pragma once

// One entry of a record class's property table: the property's name, its type tag (the type encoding the
// records have always been described with: "i", "q", "@\"NSString\"", ...) and its accessors, which read
// and write the value as a JSON value. A record class describes itself next to its declaration with
//
//     using Superclass = void;                  // or the record class it derives from
//     static constexpr std::string_view className = "YVLogin";
//     static std::span<const YVRecordProperty<YVLogin>> declaredProperties();   // in declaration order
//
// and defines the table with YVObjectAnnotation::property (YVObjectAnnotation.h) in its .cpp file.

#include <nlohmann/json_fwd.hpp>

#include <string_view>

template <class Record> struct YVRecordProperty
{
    std::string_view name;
    std::string_view typeEncoding;
    // The value; JSON null for none.
    nlohmann::json (*get)(const Record&);
    // Sets the value; false (the record unchanged) when the value is not of the property's type.
    bool (*set)(Record&, const nlohmann::json&);
};
