#pragma once

// The strict JSON rules of the drive records and envelopes, in one place.
//
// Every record lists its fields once, in declaration order, in a `describe(self, visitor)` function that
// calls `visitor(key, field)` for each field. YVRecordDecoder fills the fields from a JSON object and
// YVRecordEncoder writes them into the record's dictionary view. The C++ type of a field is its rule:
//   std::string, bool        required text or boolean (JSON string; JSON true/false only)
//   std::int64_t             required number that fits a signed 64-bit integer (no fraction)
//   std::uint64_t            required number that fits an unsigned 64-bit integer (no fraction, not negative)
//   a record type            required nested object, decoded by the record's own static decode()
//   std::vector<T>           required JSON array of such values
//   std::optional<T>         the same, but an absent key or a null leaves it empty
// A required key that is absent or null, or any value of another JSON type, fails the whole decoding with
// a decoding error naming the key's path; keys that the record does not list are ignored. The encoder
// writes every required field and every optional field that holds a value, never a null.

#include "app/foundation/YVError.h"
#include "app/rest/YVExpected.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// The domain of decoding errors; the code says what went wrong.
inline constexpr std::string_view YVDecodingErrorDomain = "YVDecodingError";
enum YVDecodingErrorCode : std::int64_t {
    YVDecodingErrorKeyNotFound = 1,
    YVDecodingErrorValueNotFound = 2,
    YVDecodingErrorTypeMismatch = 3,
    YVDecodingErrorDataCorrupted = 4,
};

// A decoded record, or the decoder's error.
template <class T> using YVDecoded = YVExpected<T, YVError>;

class YVRecordDecoder
{
public:
    // Reads the fields of `value`, which must be a JSON object; `path` names it in errors ("" at the top).
    YVRecordDecoder(const nlohmann::json& value, std::string path);

    bool failed() const { return error_.has_value(); }

    template <class T> void operator()(std::string_view key, T& field)
    {
        if (failed())
            return;
        if (const nlohmann::json* value = requiredMember(key))
            if (auto decoded = read<T>(*value, memberPath(key)))
                field = std::move(*decoded);
    }

    template <class T> void operator()(std::string_view key, std::optional<T>& field)
    {
        if (failed())
            return;
        if (const nlohmann::json* value = optionalMember(key))
            if (auto decoded = read<T>(*value, memberPath(key)))
                field.emplace(std::move(*decoded));
    }

    // A required field kept in an optional because its type has no empty state.
    template <class T> void required(std::string_view key, std::optional<T>& field)
    {
        if (failed())
            return;
        if (const nlohmann::json* value = requiredMember(key))
            if (auto decoded = read<T>(*value, memberPath(key)))
                field.emplace(std::move(*decoded));
    }

    // The record once every field is read, or the first error.
    template <class T> YVDecoded<T> finish(T record)
    {
        if (error_)
            return *error_;
        return record;
    }

    // Decodes a whole value (not a member): a record, a list, or a scalar.
    template <class T> static YVDecoded<T> decodeValue(const nlohmann::json& value, const std::string& path)
    {
        YVRecordDecoder decoder(path);
        auto decoded = decoder.read<T>(value, path);
        if (decoder.error_)
            return *decoder.error_;
        return std::move(*decoded);
    }

    static YVError makeError(YVDecodingErrorCode code, const std::string& path, std::string_view what);

private:
    template <class> struct IsVector : std::false_type
    {
    };
    template <class E> struct IsVector<std::vector<E>> : std::true_type
    {
    };

    explicit YVRecordDecoder(std::string path) : path_(std::move(path)) {}

    // The member's value, or nullptr after recording "key not found"/"value not found".
    const nlohmann::json* requiredMember(std::string_view key);
    // The member's value, or nullptr when it is absent or null.
    const nlohmann::json* optionalMember(std::string_view key) const;
    std::string memberPath(std::string_view key) const;

    // The value read by the rules of T, or nothing after recording the error.
    template <class T> std::optional<T> read(const nlohmann::json& value, const std::string& path)
    {
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                      std::is_same_v<T, std::uint64_t>) {
            T scalar{};
            if (!readScalar(value, path, scalar))
                return std::nullopt;
            return scalar;
        } else if constexpr (IsVector<T>::value) {
            const auto count = arraySize(value, path);
            if (!count)
                return std::nullopt;
            T list;
            list.reserve(*count);
            for (std::size_t i = 0; i < *count; ++i) {
                const nlohmann::json& element = arrayElement(value, i);
                const std::string elementPath = path + "[" + std::to_string(i) + "]";
                if (isNull(element)) {
                    fail(YVDecodingErrorValueNotFound, elementPath, "a null element");
                    return std::nullopt;
                }
                auto decoded = read<typename T::value_type>(element, elementPath);
                if (!decoded)
                    return std::nullopt;
                list.push_back(std::move(*decoded));
            }
            return list;
        } else {
            auto decoded = T::decode(value, path);
            if (!decoded.ok()) {
                error_ = decoded.error();
                return std::nullopt;
            }
            return std::move(decoded).value();
        }
    }

    bool readScalar(const nlohmann::json& value, const std::string& path, std::string& out);
    bool readScalar(const nlohmann::json& value, const std::string& path, bool& out);
    bool readScalar(const nlohmann::json& value, const std::string& path, std::int64_t& out);
    bool readScalar(const nlohmann::json& value, const std::string& path, std::uint64_t& out);
    std::optional<std::size_t> arraySize(const nlohmann::json& value, const std::string& path);
    static const nlohmann::json& arrayElement(const nlohmann::json& array, std::size_t index);
    static bool isNull(const nlohmann::json& value);
    void fail(YVDecodingErrorCode code, const std::string& path, std::string_view what);

    const nlohmann::json* object_ = nullptr;
    std::string path_;
    std::optional<YVError> error_;
};

// Builds the dictionary view of a record directly from its fields (no text round trip).
class YVRecordEncoder
{
public:
    YVRecordEncoder();
    ~YVRecordEncoder();
    YVRecordEncoder(const YVRecordEncoder&) = delete;
    YVRecordEncoder& operator=(const YVRecordEncoder&) = delete;

    void operator()(std::string_view key, const std::string& value);
    void operator()(std::string_view key, bool value);
    void operator()(std::string_view key, std::int64_t value);
    void operator()(std::string_view key, std::uint64_t value);

    template <class T> void operator()(std::string_view key, const std::optional<T>& value)
    {
        if (value)
            (*this)(key, *value);
    }

    template <class T> void operator()(std::string_view key, const std::vector<T>& list)
    {
        beginList(key);
        for (const auto& element : list)
            appendRecord(key, element.dictionary());
    }

    // A nested record: its own dictionary view.
    template <class T> void operator()(std::string_view key, const T& record) { putRecord(key, record.dictionary()); }

    // The finished JSON object.
    nlohmann::json take();

private:
    void putRecord(std::string_view key, nlohmann::json&& dictionary);
    void beginList(std::string_view key);
    void appendRecord(std::string_view key, nlohmann::json&& dictionary);

    std::unique_ptr<nlohmann::json> object_;
};
