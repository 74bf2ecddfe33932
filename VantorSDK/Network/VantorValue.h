#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// A value as callers hand it to the library before it becomes JSON: it may hold what JSON cannot carry (a
// null marker, a number that is not finite, a key that is not text, an object of another kind), which
// normalisation drops or converts.
struct VantorValue
{
    struct Null
    {
    };
    // An object of a kind JSON has no form for (a date, a handle): its kind and printed text.
    struct Other
    {
        std::string typeName;
        std::string description;
    };
    using Array = std::vector<VantorValue>;
    using Dictionary = std::vector<std::pair<VantorValue, VantorValue>>;

    std::variant<Null, bool, int64_t, double, std::string, Array, Dictionary, Other> value;

    VantorValue() = default;
    VantorValue(Null) {}
    VantorValue(bool v) : value(v) {}
    VantorValue(int v) : value(int64_t{v}) {}
    VantorValue(int64_t v) : value(v) {}
    VantorValue(double v) : value(v) {}
    VantorValue(const char* v) : value(std::string(v)) {}
    VantorValue(std::string v) : value(std::move(v)) {}
    VantorValue(Array v) : value(std::move(v)) {}
    VantorValue(Dictionary v) : value(std::move(v)) {}
    VantorValue(Other v) : value(std::move(v)) {}
};
