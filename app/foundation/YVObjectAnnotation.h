#pragma once

// Records as plain values by their declared properties (YVRecordProperty.h): the property names of a class
// and of its bases, the record as a dictionary of its property values, and a record filled from such a
// dictionary. Plain values ("serialisation objects") are the JSON values but binary data.
//
// Includes the full JSON header: include it in .cpp files only.

#include "app/foundation/YVRecordProperty.h"

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

template <class Record>
concept YVDescribedRecord = requires
{
    typename Record::Superclass;
    {
        Record::className
        } -> std::convertible_to<std::string_view>;
    {
        Record::declaredProperties()
        } -> std::convertible_to<std::span<const YVRecordProperty<Record>>>;
};

// How a property type becomes a JSON value and back; `fromValue` gives none for a value of another type.
template <class T> struct YVPropertyCoding;

class YVObjectAnnotation
{
public:
    // YES for the JSON null value.
    static bool isNull(const nlohmann::json& value) { return value.is_null(); }
    // YES for texts, numbers, booleans, lists, dictionaries and null; NO for binary data.
    static bool isSerializationObject(const nlohmann::json& value);

    // Names of the properties the class declares itself, in declaration order, without "hash", "superclass",
    // "description" and "debugDescription".
    template <YVDescribedRecord Record> static std::vector<std::string> ppListOfClass();
    template <YVDescribedRecord Record> static std::vector<std::string> ppList(const Record&)
    {
        return ppListOfClass<Record>();
    }
    // ppListOfClass of the class, then of its base, and so on.
    template <YVDescribedRecord Record> static std::vector<std::string> depPPListOfClass();

    // A plain value is itself.
    static nlohmann::json serialization(const nlohmann::json& value) { return value; }
    // The dictionary of the record's property values, its bases' included; null values left out. A class
    // without properties gives its class name.
    template <YVDescribedRecord Record> static nlohmann::json serialization(const Record& record);
    // JSON text of the serialisation (the class name as it is for a class without properties).
    template <YVDescribedRecord Record> static std::string jsonString(const Record& record);

    // Sets each property, its bases' included, whose name the dictionary holds; null values and values of
    // another type (logged) leave the property as it was. Anything but a dictionary changes nothing.
    template <YVDescribedRecord Record>
    static Record& initWithSerializedData(Record& record, const nlohmann::json& data);

    // A table entry whose accessors are the getter and setter; the type tag comes from the getter's type
    // unless given.
    template <class Record, auto Getter, auto Setter>
    static YVRecordProperty<Record> property(std::string_view name, std::string_view typeEncoding = {});

private:
    static bool isExcludedName(std::string_view name);
    static std::string jsonText(const nlohmann::json& serialization);
    static void logRefusedValue(std::string_view className, std::string_view propertyName);

    template <class Record> static void appendProperties(const Record& record, nlohmann::json& dictionary);
    template <class Record> static void setProperties(Record& record, const nlohmann::json& data);
};

// --- Property types -------------------------------------------------------------------------------------

template <> struct YVPropertyCoding<std::string>
{
    static constexpr std::string_view typeEncoding = "@\"NSString\"";
    static nlohmann::json toValue(const std::string& value) { return value; }
    static std::optional<std::string> fromValue(const nlohmann::json& value)
    {
        return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
    }
};

template <> struct YVPropertyCoding<std::optional<std::string>>
{
    static constexpr std::string_view typeEncoding = "@\"NSString\"";
    static nlohmann::json toValue(const std::optional<std::string>& value)
    {
        return value ? nlohmann::json(*value) : nlohmann::json();
    }
    static std::optional<std::optional<std::string>> fromValue(const nlohmann::json& value)
    {
        if (!value.is_string())
            return std::nullopt;
        return std::optional<std::optional<std::string>>(std::in_place, value.get<std::string>());
    }
};

template <> struct YVPropertyCoding<bool>
{
    static constexpr std::string_view typeEncoding = "c";
    static nlohmann::json toValue(bool value) { return value; }
    // Booleans were numbers once: 0 is NO, any other number YES.
    static std::optional<bool> fromValue(const nlohmann::json& value)
    {
        if (value.is_boolean())
            return value.get<bool>();
        if (value.is_number())
            return value.get<double>() != 0;
        return std::nullopt;
    }
};

template <std::integral T>
requires(!std::same_as<T, bool>) struct YVPropertyCoding<T>
{
    static constexpr std::string_view typeEncoding =
        sizeof(T) == 4 ? (std::is_signed_v<T> ? "i" : "I") : (std::is_signed_v<T> ? "q" : "Q");
    static nlohmann::json toValue(T value) { return value; }
    // Whole numbers in the type's range only: nothing is cut or wrapped.
    static std::optional<T> fromValue(const nlohmann::json& value)
    {
        if (value.is_number_unsigned()) {
            const auto number = value.get<std::uint64_t>();
            if (number <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return static_cast<T>(number);
        } else if (value.is_number_integer()) {
            const auto number = value.get<std::int64_t>();
            if (std::in_range<T>(number))
                return static_cast<T>(number);
        }
        return std::nullopt;
    }
};

template <> struct YVPropertyCoding<double>
{
    static constexpr std::string_view typeEncoding = "d";
    static nlohmann::json toValue(double value) { return value; }
    static std::optional<double> fromValue(const nlohmann::json& value)
    {
        return value.is_number() ? std::optional(value.get<double>()) : std::nullopt;
    }
};

// A dictionary property (a server answer, say): any JSON object; null stands for none.
template <> struct YVPropertyCoding<nlohmann::json>
{
    static constexpr std::string_view typeEncoding = "@\"NSDictionary\"";
    static nlohmann::json toValue(const nlohmann::json& value) { return value; }
    static std::optional<nlohmann::json> fromValue(const nlohmann::json& value)
    {
        return value.is_object() ? std::optional(value) : std::nullopt;
    }
};

// A record inside a record is written as its own serialisation and read back from it.
template <YVDescribedRecord T> struct YVPropertyCoding<T>
{
    static constexpr std::string_view typeEncoding = "@";
    static nlohmann::json toValue(const T& value) { return YVObjectAnnotation::serialization(value); }
    static std::optional<T> fromValue(const nlohmann::json& value)
    {
        if (!value.is_object())
            return std::nullopt;
        T record;
        YVObjectAnnotation::initWithSerializedData(record, value);
        return record;
    }
};

// --- Templates --------------------------------------------------------------------------------------------

namespace yv_annotation_detail {

template <class> struct SetterArgument;
template <class Class, class Argument> struct SetterArgument<void (Class::*)(Argument)>
{
    using type = std::remove_cvref_t<Argument>;
};

} // namespace yv_annotation_detail

template <class Record, auto Getter, auto Setter>
YVRecordProperty<Record> YVObjectAnnotation::property(std::string_view name, std::string_view typeEncoding)
{
    using Value = std::remove_cvref_t<std::invoke_result_t<decltype(Getter), const Record&>>;
    using Argument = typename yv_annotation_detail::SetterArgument<decltype(Setter)>::type;
    return {
        name,
        typeEncoding.empty() ? YVPropertyCoding<Value>::typeEncoding : typeEncoding,
        [](const Record& record) { return YVPropertyCoding<Value>::toValue(std::invoke(Getter, record)); },
        [](Record& record, const nlohmann::json& value) {
            std::optional<Argument> argument = YVPropertyCoding<Argument>::fromValue(value);
            if (!argument)
                return false;
            std::invoke(Setter, record, std::move(*argument));
            return true;
        },
    };
}

template <YVDescribedRecord Record> std::vector<std::string> YVObjectAnnotation::ppListOfClass()
{
    std::vector<std::string> names;
    for (const auto& property : Record::declaredProperties())
        if (!isExcludedName(property.name))
            names.emplace_back(property.name);
    return names;
}

template <YVDescribedRecord Record> std::vector<std::string> YVObjectAnnotation::depPPListOfClass()
{
    std::vector<std::string> names = ppListOfClass<Record>();
    if constexpr (!std::is_void_v<typename Record::Superclass>) {
        std::vector<std::string> inherited = depPPListOfClass<typename Record::Superclass>();
        names.insert(names.end(), inherited.begin(), inherited.end());
    }
    return names;
}

template <class Record> void YVObjectAnnotation::appendProperties(const Record& record, nlohmann::json& dictionary)
{
    for (const auto& property : Record::declaredProperties()) {
        if (isExcludedName(property.name))
            continue;
        nlohmann::json value = property.get(record);
        if (!value.is_null())
            dictionary[std::string(property.name)] = std::move(value);
    }
    if constexpr (!std::is_void_v<typename Record::Superclass>)
        appendProperties<typename Record::Superclass>(record, dictionary);
}

template <YVDescribedRecord Record> nlohmann::json YVObjectAnnotation::serialization(const Record& record)
{
    if (depPPListOfClass<Record>().empty())
        return std::string(Record::className);
    nlohmann::json dictionary = nlohmann::json::object();
    appendProperties<Record>(record, dictionary);
    return dictionary;
}

template <YVDescribedRecord Record> std::string YVObjectAnnotation::jsonString(const Record& record)
{
    return jsonText(serialization(record));
}

template <class Record> void YVObjectAnnotation::setProperties(Record& record, const nlohmann::json& data)
{
    for (const auto& property : Record::declaredProperties()) {
        if (isExcludedName(property.name))
            continue;
        const auto found = data.find(property.name);
        if (found == data.end() || found->is_null())
            continue;
        if (!property.set(record, *found))
            logRefusedValue(Record::className, property.name);
    }
    if constexpr (!std::is_void_v<typename Record::Superclass>)
        setProperties<typename Record::Superclass>(record, data);
}

template <YVDescribedRecord Record>
Record& YVObjectAnnotation::initWithSerializedData(Record& record, const nlohmann::json& data)
{
    if (data.is_object())
        setProperties<Record>(record, data);
    return record;
}
