#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string>
#include <string_view>

// JSON text that comes from outside the program (server answers, files, extended attributes) read into
// values. Every such text is read here: values are later copied, dumped, compared and walked by recursive
// code, so the nesting of arrays and objects is bounded before anything is built from the text.
namespace platform {

// Deeper nesting is refused; real answers and files stay below a dozen levels.
inline constexpr std::size_t kMaxJsonNesting = 256;

// The value of `text`, or a discarded value (`is_discarded()`) when the text is no JSON or nests deeper
// than kMaxJsonNesting; then `failure`, when given, says which of the two ("not JSON" or "nested deeper
// than 256 levels").
nlohmann::json parseJson(std::string_view text, std::string* failure = nullptr);
// The same with the object keys kept in the order of the text.
nlohmann::ordered_json parseOrderedJson(std::string_view text, std::string* failure = nullptr);

// True when arrays and objects in `text` nest deeper than `limit`; brackets inside strings do not count.
bool jsonNestsDeeperThan(std::string_view text, std::size_t limit);

} // namespace platform
