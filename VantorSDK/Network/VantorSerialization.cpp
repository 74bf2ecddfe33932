/*
 * Turns values into JSON text and JSON text back into values. Writing takes two steps: formatValue
 * or formatJson walks the tree and builds a normalised copy, then writePretty checks the top level
 * and prints it. In the walk an empty optional means "leave this out", so the parent skips the
 * element or member and goes on. Both walks share normalisedNumber, so a number comes out alike
 * from either kind of input. Reading is a plain parse that reports failure through the result and
 * the error text.
 */
#include "VantorSDK/Network/VantorSerialization.h"

#include "VantorSDK/Core/VantorLocalLogger.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace {

using nlohmann::json;

// Doubles print by their shortest round-trip text; one without a fraction prints as an integer, as its text
// form has no "." either.
std::optional<json> normalisedNumber(double number, const std::string& description)
{
    // JSON has no text for NaN or infinity, and the JSON library would print them as null.
    if (!std::isfinite(number)) {
        VantorDiagLog(4, "property values should be valid json types, but current value: {}, with invalid type: {}",
                      description, "double");
        return std::nullopt;
    }
    constexpr double kExactIntegers = 9007199254740992.0; // 2^53
    // Below 2^53 whole doubles are exact and fit int64_t, so the cast loses nothing: 3.0 becomes
    // 3, while 2.5 and 1e16 stay doubles.
    if (std::trunc(number) == number && std::fabs(number) < kExactIntegers)
        return json(static_cast<int64_t>(number));
    return json(number);
}

std::string describeDouble(double number)
{
    return json(number).dump();
}

// Short text of a value for diagnostics, and also the member name for a dictionary key that is not
// text: true gives "1", 7 gives "7". Containers give just their size, which keeps log lines short.
std::string describe(const VantorValue& value)
{
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, VantorValue::Null>)
                return "<null>";
            else if constexpr (std::is_same_v<T, bool>)
                return v ? "1" : "0";
            else if constexpr (std::is_same_v<T, int64_t>)
                return std::to_string(v);
            else if constexpr (std::is_same_v<T, double>)
                return std::isfinite(v) ? describeDouble(v) : (std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf"));
            else if constexpr (std::is_same_v<T, std::string>)
                return v;
            else if constexpr (std::is_same_v<T, VantorValue::Other>)
                return v.description;
            else if constexpr (std::is_same_v<T, VantorValue::Array>)
                return "(array of " + std::to_string(v.size()) + ")";
            else
                return "{dictionary of " + std::to_string(v.size()) + "}";
        },
        value.value);
}

std::string typeNameOf(const VantorValue& value)
{
    // Indexed by the variant's position, so the order must follow the alternatives of VantorValue;
    // a foreign object is answered before the lookup because it brings its own type name.
    static constexpr const char* kNames[] = {"null", "bool", "integer", "double", "text", "array", "dictionary"};
    if (const auto* other = std::get_if<VantorValue::Other>(&value.value))
        return other->typeName;
    return kNames[value.value.index()];
}

// Declared ahead because formatDictionary and formatValue call each other for nested values.
std::optional<json> formatValue(const VantorValue& object);

std::optional<json> formatDictionary(const VantorValue::Dictionary& dictionary)
{
    // Starting from an object, not a null value, makes an empty dictionary, or one whose values
    // all drop out, come out as {}.
    json result = json::object();
    for (const auto& [key, value] : dictionary) {
        std::string name;
        if (const auto* text = std::get_if<std::string>(&key.value)) {
            name = *text;
        } else {
            name = describe(key);
            VantorDiagLog(3, "property keys should be strings. but property: {{dictionary of {}}}, type: {}, key: {}",
                          dictionary.size(), typeNameOf(key), name);
        }
        // A dropped value takes its key with it. Keys that end in the same text, such as 1 and
        // "1", share one member, and the value visited last wins.
        if (auto normalised = formatValue(value))
            result[name] = std::move(*normalised);
    }
    return result;
}

// Normalises one value by its held type, recursing into containers. An empty result means the
// value has no JSON form; the diagnostic is written where the value is dropped, so callers just
// skip it.
std::optional<json> formatValue(const VantorValue& object)
{
    return std::visit(
        [&](const auto& v) -> std::optional<json> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, VantorValue::Null>) {
                VantorDiagLog(3, "{} is not valid JSON", "<null>");
                return std::nullopt;
            } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int64_t> ||
                                 std::is_same_v<T, std::string>) {
                return json(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return normalisedNumber(v, describe(object));
            } else if constexpr (std::is_same_v<T, VantorValue::Array>) {
                // Dropped elements leave no gap: 1, null, 3 becomes [1,3], so later positions move
                // up.
                json result = json::array();
                for (const auto& element : v)
                    if (auto normalised = formatValue(element))
                        result.push_back(std::move(*normalised));
                return result;
            } else if constexpr (std::is_same_v<T, VantorValue::Dictionary>) {
                return formatDictionary(v);
            } else {
                VantorDiagLog(
                    4, "property values should be valid json types, but current value: {}, with invalid type: {}",
                    v.description, v.typeName);
                return std::nullopt;
            }
        },
        object.value);
}

// The same rules for a tree that is already JSON: nulls and non-finite numbers drop out of arrays
// and objects at any depth, and 5.0 becomes 5.
std::optional<json> formatJson(const json& object)
{
    switch (object.type()) {
    case json::value_t::null:
        VantorDiagLog(3, "{} is not valid JSON", "<null>");
        return std::nullopt;
    case json::value_t::number_float:
        return normalisedNumber(object.get<double>(), object.dump());
    case json::value_t::array: {
        json result = json::array();
        for (const auto& element : object)
            if (auto normalised = formatJson(element))
                result.push_back(std::move(*normalised));
        return result;
    }
    case json::value_t::object: {
        json result = json::object();
        for (const auto& [key, value] : object.items())
            if (auto normalised = formatJson(value))
                result[key] = std::move(*normalised);
        return result;
    }
    // Binary values have no JSON text form, and a discarded value is the JSON library's mark for a
    // rejected parse.
    case json::value_t::binary:
    case json::value_t::discarded:
        VantorDiagLog(4, "property values should be valid json types, but current value: {}, with invalid type: {}",
                      "<binary>", object.type_name());
        return std::nullopt;
    // Booleans, integers and strings need no change and are copied.
    default:
        return object;
    }
}

std::optional<std::string> writePretty(const std::optional<json>& normalised, const std::string& given,
                                       std::string* error)
{
    // A bare scalar is refused even though it is valid JSON, since callers need an object or
    // array; an empty one passes. The given text serves the log line alone.
    if (!normalised || !(normalised->is_object() || normalised->is_array())) {
        VantorDiagLog(4, "{} obj is not valid JSON", given);
        if (error)
            *error = "not a JSON object or array";
        return std::nullopt;
    }
    // Text that is not UTF-8 is written with replacement characters rather than losing the whole record.
    return normalised->dump(2, ' ', false, json::error_handler_t::replace);
}

} // namespace

std::optional<json> VantorSerialization::formatJsonObject(const VantorValue& object)
{
    return formatValue(object);
}

std::optional<json> VantorSerialization::formatJsonObject(const json& object)
{
    return formatJson(object);
}

std::optional<std::string> VantorSerialization::dataWithJSONObject(const VantorValue& object, std::string* error)
{
    return writePretty(formatValue(object), describe(object), error);
}

std::optional<std::string> VantorSerialization::dataWithJSONObject(const json& object, std::string* error)
{
    // A structured value is logged by its type name, so a large record does not fill the log.
    return writePretty(formatJson(object), object.is_structured() ? object.type_name() : object.dump(), error);
}

std::optional<json> VantorSerialization::jsonObjectWithData(std::string_view data, std::string* error)
{
    // No error text is set here, which lets the caller tell an empty answer from a malformed one.
    // A body of null, by contrast, parses to a JSON null value.
    if (data.empty() || data == " ")
        return std::nullopt;
    try {
        return json::parse(data);
    } catch (const json::parse_error& parseError) {
        VantorDiagLog(4, "{}", data);
        if (error)
            *error = parseError.what();
        return std::nullopt;
    }
}
