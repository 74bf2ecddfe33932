/*
 * Holds the checks with which JSON values become record fields, and the encoder that goes the
 * other way. The decoder looks a member up, converts it with the readScalar overload for its type
 * and sends failures through fail, which keeps the first. If the value is not an object, the
 * constructor records that and later lookups give null. The encoder gathers members in one JSON
 * object until take moves it out.
 */
#include "app/rest/YVRecordCoding.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace {

// Words for the error messages. A float is called fractional even when its value is whole, as the
// stored JSON type decides.
std::string kindOf(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::object:
        return "an object";
    case nlohmann::json::value_t::array:
        return "an array";
    case nlohmann::json::value_t::string:
        return "a string";
    case nlohmann::json::value_t::boolean:
        return "a boolean";
    case nlohmann::json::value_t::number_float:
        return "a fractional number";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
        return "a number";
    default:
        return "an unsupported value";
    }
}

// A number written with a decimal point or exponent still counts as an integer when its value has no
// fraction and fits the integer type (5.0 is 5); anything else is a mismatch.
template <class Integer> std::optional<Integer> integralValueOf(double number)
{
    // Infinity equals its own truncation, so the finite test is what keeps it out; 5.5 fails the
    // second test.
    if (!std::isfinite(number) || std::trunc(number) != number)
        return std::nullopt;
    // The bounds as exact doubles: 2^63 and 2^64 are representable, their predecessors are not.
    constexpr double upper = std::is_signed_v<Integer> ? 9223372036854775808.0 : 18446744073709551616.0;
    constexpr double lower = std::is_signed_v<Integer> ? -9223372036854775808.0 : 0.0;
    // The upper bound is exclusive: 2^63 does not fit a signed 64-bit integer, and casting it
    // would be undefined. The lower bound, -2^63, fits and is accepted.
    if (number < lower || number >= upper)
        return std::nullopt;
    return static_cast<Integer>(number);
}

} // namespace

// Stores the address of the value, not a copy, so the JSON must outlive the decoder.
YVRecordDecoder::YVRecordDecoder(const nlohmann::json& value, std::string path) : path_(std::move(path))
{
    if (value.is_object())
        object_ = &value;
    else
        fail(YVDecodingErrorTypeMismatch, path_, "Expected an object but found " + kindOf(value) + " instead.");
}

// The place goes into the message text: "a null value" at "notices" reads "a null value (at
// notices)".
YVError YVRecordDecoder::makeError(YVDecodingErrorCode code, const std::string& path, std::string_view what)
{
    const std::string where = path.empty() ? std::string("the top level") : path;
    return YVError::errorWithDomain(YVDecodingErrorDomain, code, fmt::format("{} (at {})", what, where));
}

// Later failures are dropped, so the error names the first problem met in reading order.
void YVRecordDecoder::fail(YVDecodingErrorCode code, const std::string& path, std::string_view what)
{
    if (!error_)
        error_ = makeError(code, path, what);
}

std::string YVRecordDecoder::memberPath(std::string_view key) const
{
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

// A null return comes with an error set: recorded here, or by the constructor when the value was
// no object. An absent key and a null value get different codes.
const nlohmann::json* YVRecordDecoder::requiredMember(std::string_view key)
{
    if (!object_)
        return nullptr;
    const auto it = object_->find(key);
    if (it == object_->end()) {
        fail(YVDecodingErrorKeyNotFound, memberPath(key), fmt::format("No value associated with key \"{}\".", key));
        return nullptr;
    }
    if (it->is_null()) {
        fail(YVDecodingErrorValueNotFound, memberPath(key), fmt::format("Expected a value but found null."));
        return nullptr;
    }
    // Points into the caller's JSON and is valid as long as that is neither changed nor destroyed.
    return &*it;
}

// Absent and null are treated alike and record no error, unlike in requiredMember.
const nlohmann::json* YVRecordDecoder::optionalMember(std::string_view key) const
{
    if (!object_)
        return nullptr;
    const auto it = object_->find(key);
    if (it == object_->end() || it->is_null())
        return nullptr;
    return &*it;
}

// Like the other overloads, leaves `out` untouched when it returns false.
bool YVRecordDecoder::readScalar(const nlohmann::json& value, const std::string& path, std::string& out)
{
    if (!value.is_string()) {
        fail(YVDecodingErrorTypeMismatch, path, "Expected a string but found " + kindOf(value) + " instead.");
        return false;
    }
    out = value.get<std::string>();
    return true;
}

// Strict: the numbers 0 and 1 are not taken as booleans.
bool YVRecordDecoder::readScalar(const nlohmann::json& value, const std::string& path, bool& out)
{
    if (!value.is_boolean()) {
        fail(YVDecodingErrorTypeMismatch, path, "Expected a boolean but found " + kindOf(value) + " instead.");
        return false;
    }
    out = value.get<bool>();
    return true;
}

bool YVRecordDecoder::readScalar(const nlohmann::json& value, const std::string& path, std::int64_t& out)
{
    std::optional<std::int64_t> number;
    // is_number_integer also holds for unsigned values. Without the second test
    // 18446744073709551615 would be read here and come out as -1; as it is, it matches no branch
    // and is reported as not fitting.
    if (value.is_number_integer() && !value.is_number_unsigned())
        number = value.get<std::int64_t>();
    else if (value.is_number_unsigned() &&
             value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        number = static_cast<std::int64_t>(value.get<std::uint64_t>());
    else if (value.is_number_float())
        number = integralValueOf<std::int64_t>(value.get<double>());
    // Empty for a wrong type as well as for an unfit number, so the message tells them apart: 5.5
    // is "a number that does not fit", while text is "a string".
    if (!number) {
        const std::string found = value.is_number() ? "a number that does not fit" : kindOf(value);
        fail(YVDecodingErrorTypeMismatch, path, "Expected a signed 64-bit integer but found " + found + " instead.");
        return false;
    }
    out = *number;
    return true;
}

bool YVRecordDecoder::readScalar(const nlohmann::json& value, const std::string& path, std::uint64_t& out)
{
    std::optional<std::uint64_t> number;
    // Unsigned values are taken whole, up to 2^64-1. Signed storage needs the test for zero or
    // more, since -1 would wrap to the largest value.
    if (value.is_number_unsigned())
        number = value.get<std::uint64_t>();
    else if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        number = static_cast<std::uint64_t>(value.get<std::int64_t>());
    else if (value.is_number_float())
        number = integralValueOf<std::uint64_t>(value.get<double>());
    if (!number) {
        const std::string found = value.is_number() ? "a number that does not fit" : kindOf(value);
        fail(YVDecodingErrorTypeMismatch, path, "Expected an unsigned 64-bit integer but found " + found + " instead.");
        return false;
    }
    out = *number;
    return true;
}

// An empty array gives 0, while a value that is no array gives nothing and records an error.
std::optional<std::size_t> YVRecordDecoder::arraySize(const nlohmann::json& value, const std::string& path)
{
    if (!value.is_array()) {
        fail(YVDecodingErrorTypeMismatch, path, "Expected an array but found " + kindOf(value) + " instead.");
        return std::nullopt;
    }
    return value.size();
}

// The index is not checked here: it must be below the size arraySize gave for the same array.
const nlohmann::json& YVRecordDecoder::arrayElement(const nlohmann::json& array, std::size_t index)
{
    return array[index];
}

bool YVRecordDecoder::isNull(const nlohmann::json& value)
{
    return value.is_null();
}

// Starts as an empty object rather than null, so a record without members still encodes as {}.
YVRecordEncoder::YVRecordEncoder() : object_(std::make_unique<nlohmann::json>(nlohmann::json::object())) {}

YVRecordEncoder::~YVRecordEncoder() = default;

// Putting a key a second time replaces its earlier value, here and in the other overloads.
void YVRecordEncoder::operator()(std::string_view key, const std::string& value)
{
    (*object_)[std::string(key)] = value;
}

void YVRecordEncoder::operator()(std::string_view key, bool value)
{
    (*object_)[std::string(key)] = value;
}

void YVRecordEncoder::operator()(std::string_view key, std::int64_t value)
{
    (*object_)[std::string(key)] = value;
}

void YVRecordEncoder::operator()(std::string_view key, std::uint64_t value)
{
    (*object_)[std::string(key)] = value;
}

void YVRecordEncoder::putRecord(std::string_view key, nlohmann::json&& dictionary)
{
    (*object_)[std::string(key)] = std::move(dictionary);
}

// Puts the empty array in place first, so a list without elements is written as [] instead of
// being left out. A value already under the key is replaced.
void YVRecordEncoder::beginList(std::string_view key)
{
    (*object_)[std::string(key)] = nlohmann::json::array();
}

// Appends in call order. The key must hold a list: push_back on a string or number throws.
void YVRecordEncoder::appendRecord(std::string_view key, nlohmann::json&& dictionary)
{
    (*object_)[std::string(key)].push_back(std::move(dictionary));
}

// Call it last: the members move out with the object and are no longer in the encoder.
nlohmann::json YVRecordEncoder::take()
{
    return std::move(*object_);
}
