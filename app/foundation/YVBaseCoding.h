#pragma once

// Base of the small records that are archived into extended attributes and messages. A record writes
// every field of its own class under the field's declared name, leading underscore included
// ("_shareNo"), and reads back each field the archive holds; absent or unreadable keys leave the field at
// its initial value. The archive is compact JSON text.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class YVBaseCoding
{
public:
    virtual ~YVBaseCoding() = default;

    // Writes the record's own fields into `coder`, a JSON object.
    virtual void encodeWithCoder(nlohmann::json& coder) const = 0;
    // Sets each field whose key `coder` holds with a value of the field's type.
    virtual void initWithCoder(const nlohmann::json& coder) = 0;

    // The archive of the record.
    std::string archivedData() const;
    // Restores the fields from an archive; false (with a log line, the record unchanged) when the text is
    // not a JSON object.
    bool unarchiveFromData(std::string_view data);

protected:
    YVBaseCoding() = default;
    YVBaseCoding(const YVBaseCoding&) = default;
    YVBaseCoding& operator=(const YVBaseCoding&) = default;

    // Field writers: booleans and numbers are stored as JSON booleans and numbers; an absent text is
    // not written.
    static void encodeValue(nlohmann::json& coder, std::string_view key, const std::string& value);
    static void encodeValue(nlohmann::json& coder, std::string_view key, const char* value);
    static void encodeValue(nlohmann::json& coder, std::string_view key, const std::optional<std::string>& value);
    static void encodeValue(nlohmann::json& coder, std::string_view key, bool value);
    static void encodeValue(nlohmann::json& coder, std::string_view key, std::int32_t value);
    static void encodeValue(nlohmann::json& coder, std::string_view key, std::int64_t value);
    static void encodeValue(nlohmann::json& coder, std::string_view key, double value);

    // Field readers: each sets the field only when the key holds a value of a fitting type (a boolean
    // also reads from a number, as older archives stored it).
    static void decodeValue(const nlohmann::json& coder, std::string_view key, std::string& field);
    static void decodeValue(const nlohmann::json& coder, std::string_view key, std::optional<std::string>& field);
    static void decodeValue(const nlohmann::json& coder, std::string_view key, bool& field);
    static void decodeValue(const nlohmann::json& coder, std::string_view key, std::int32_t& field);
    static void decodeValue(const nlohmann::json& coder, std::string_view key, std::int64_t& field);
    static void decodeValue(const nlohmann::json& coder, std::string_view key, double& field);
};
