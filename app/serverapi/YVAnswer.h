#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

// Readings of an older drive API answer ({"code", "message", "result"}), with the loose typing the
// service uses: "code" is a number on some endpoints and a text on others.
class YVAnswer
{
public:
    // A number truncated to an integer, a text read up to its first non-digit ("12ab" -> 12, "x" -> 0),
    // a boolean as 1 or 0; anything else 0.
    static int64_t integerValue(const nlohmann::json& value);
    // The integer value of the answer's "code"; 0 when missing or when the answer is no object.
    static int64_t code(const nlohmann::json& answer);
    // The answer's "message" when it is text, else the empty text.
    static std::string message(const nlohmann::json& answer);
    // The value of `key` when the answer is an object holding text there, else the empty text.
    static std::string text(const nlohmann::json& answer, const char* key);
};
