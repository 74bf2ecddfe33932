#pragma once

// The records that the service and the tests' fixture both read and write as JSON: a request as the
// service logged it, and a scripted misbehaviour ("/_control/requests", "/_control/faults").

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace drivesvc {

using Fields = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart body as it arrived.
struct ReceivedPart
{
    std::string name;
    // As sent: nothing without a `filename` parameter, the empty text for `filename=""`.
    std::optional<std::string> fileName;
    // Empty when the part carried no Content-Type.
    std::string contentType;
    std::int64_t size = 0;
    std::string sha256;
};

// One request as the tests see it afterwards.
struct LoggedRequest
{
    std::int64_t seq = 0;
    std::string method;
    std::string host;
    std::string rawPath;
    // The path without its resource-location segment.
    std::string path;
    // The n of "/service/rl/<n>/…" or "/rl/<n>/…"; -1 when the path has none.
    long rl = -1;
    std::string query;
    // The query, then the form fields, decoded.
    Fields params;
    Fields headers;
    std::int64_t bodySize = 0;
    std::string bodyHead;
    std::string bodySha256;
    std::vector<ReceivedPart> parts;
    // Filled when the answer is known.
    int status = 0;
    std::string fault;
    // The system time (microseconds since 1970) at which the request arrived.
    std::int64_t receivedAtMicros = 0;
    // The system time (microseconds since 1970) at which the answer was known; 0 until then.
    std::int64_t answeredAtMicros = 0;

    // The first header field of that name (any case), or parameter of that name.
    std::optional<std::string> header(const std::string& name) const;
    std::optional<std::string> param(const std::string& name) const;
    std::vector<std::string> paramValues(const std::string& name) const;
};

// A scripted misbehaviour for requests whose path matches.
struct Fault
{
    // Given by the service when the fault is added.
    std::int64_t id = 0;
    // Matched against the path without its resource-location segment; "prefix" matches the start.
    std::string path{};
    bool prefix = false;
    std::string host{};   // empty: any
    std::string method{}; // empty: any
    // Parameters of the query or form body that must all be present with these values ({"param":
    // {"resourceKey": K}}); empty: any.
    Fields param{};
    // Answer with this result code instead of doing the request.
    std::optional<int> code{};
    bool codeAsText = false;
    std::string message{};
    // Wait this long before answering (or dropping).
    int delayMs = 0;
    // Close the connection without an answer.
    bool drop = false;
    // Do the request, then close the connection without an answer.
    bool actThenDrop = false;
    // Answer, but close the connection after this many body bytes (-1: never).
    std::int64_t dropAfterBytes = -1;
    // Answer, but send nothing for `stallMs` once this many body bytes went out (-1: never).
    std::int64_t stallAfterBytes = -1;
    int stallMs = 0;
    // Answer, but send the body at about this many bytes a second (0: as fast as it goes).
    std::int64_t bytesPerSecond = 0;
    // Answer with this HTTP status (and the envelope of `code`, or 0).
    int httpStatus = 0;
    // Set-Cookie fields added to the answer.
    std::vector<std::string> setCookies{};
    // Requests it still applies to; -1 for ever.
    int times = -1;
    // Answer exactly this body (with httpStatus, 200 when 0) instead of an envelope.
    std::optional<std::string> body{};
    std::string contentType{};
    // Answer a Range request with the whole content (200), as a server without ranges does.
    bool ignoreRange = false;
};

void to_json(nlohmann::json& j, const ReceivedPart& p);
void from_json(const nlohmann::json& j, ReceivedPart& p);
void to_json(nlohmann::json& j, const LoggedRequest& r);
void from_json(const nlohmann::json& j, LoggedRequest& r);
// Every field is written; reading takes the fields present (null counts as absent).
void to_json(nlohmann::json& j, const Fault& f);
void from_json(const nlohmann::json& j, Fault& f);

} // namespace drivesvc
