#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>

// Text and URL helpers of the login framework.

// A phone number as typed: digits with single dashes between them, at least 7 characters; never in the
// "pemra" flavour (checked by the caller through isPhoneType).
bool isPhoneType(std::string_view text, bool isPemraFlavour);

// An e-mail account: the local part, "@" and a lower-case domain of letters and digits whose parts are joined
// by single "-", "." or "!" (one may end it). It takes the same texts as the older form
// "[A-Za-z0-9\-_.!]+@([a-z0-9]+[\-.!]?[a-z0-9]*)+", whose nested repetition made a near miss take time
// exponential in its length; here each character of the domain can be read one way only.
constexpr const char* kEmailAccountPattern = "[A-Za-z0-9\\-_.!]+@[a-z0-9]+([\\-.!][a-z0-9]+)*[\\-.!]?";

// True when the ICU pattern matches the whole text; an invalid pattern matches nothing.
bool _isValidateByRegex(std::string_view text, std::string_view pattern);

// The JSON array or object held in the text; none (logged) when it does not parse, none for the empty text.
std::optional<nlohmann::json> jsonValue(std::string_view text);

// HMAC-SHA-256 of the text under the key, in standard Base64.
std::optional<std::string> HMACSHA256Hash(std::string_view text, std::string_view key);

// The query items of a URL that have a value, percent-decoding undone; malformed items are dropped and a
// later item replaces an earlier one of the same name.
std::map<std::string, std::string> queryDictonary(std::string_view url);

// Undoes percent-encoding; none on a malformed escape.
std::optional<std::string> removingPercentEncoding(std::string_view text);
