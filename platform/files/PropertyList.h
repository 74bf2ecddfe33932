#pragma once

#include "platform/files/FileStatus.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

// Property lists (XML or binary) read into and written from JSON values: dictionaries are objects,
// arrays arrays, strings strings, booleans booleans, integers and reals numbers, data the JSON binary
// type and dates seconds since 1970 as a real. JSON null has no property-list form and is left out.
namespace platform::plist {

// Parses XML or binary property-list bytes. Bytes that are no property list give EINVAL.
FileStatus parse(std::string_view bytes, nlohmann::json& value);
// Reads and parses a file; a missing file gives ENOENT.
FileStatus readFile(const std::string& path, nlohmann::json& value);
// The XML form of the value.
std::string toXml(const nlohmann::json& value);
// Writes the XML form atomically (sibling temp file, sync, rename).
FileStatus writeFile(const std::string& path, const nlohmann::json& value);

} // namespace platform::plist
