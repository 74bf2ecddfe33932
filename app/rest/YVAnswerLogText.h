#pragma once

// What the typed REST client may write about an answer in a log: its status, the path it came from and
// a short piece of its body. Cookies, tokens, passwords and session values inside the body are replaced
// before it is cut; headers and query strings are never part of it.

#include <cstddef>
#include <string>
#include <string_view>

class YVAnswerLogText
{
public:
    static constexpr std::size_t kBodyLimit = 256;

    // The body for a log line: a JSON body with the values of secret-looking keys (cookie, token, session,
    // password, secret, credential, authorization) and of session-cookie texts replaced by "<redacted>",
    // then cut to kBodyLimit bytes (at a character boundary, "..." appended). A body that is no JSON, or
    // nests deeper than JSON is read, is reduced to its length and that reason.
    static std::string body(std::string_view body);
    // The path of a URL, without scheme, host, query or fragment ("/" when it has none).
    static std::string path(std::string_view url);
    // The line for an answer that the session-code check kept:
    // "<code> error, result=<body> (status <status>, path <path>)".
    static std::string withheldAnswer(long long code, long status, std::string_view url, std::string_view body);
    // The line for any other answer: "status <status>, path <path>, body <body>".
    static std::string answer(long status, std::string_view url, std::string_view body);
};
