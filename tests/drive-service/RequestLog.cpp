/*
 * Converts logged requests and scripted faults to and from JSON, and looks up fields in a logged
 * request. The two records are read by different rules: a logged request must be nearly complete,
 * and a missing key throws, while a fault may name just the settings it needs and keeps its
 * defaults for the rest. Header and parameter lists keep their order and duplicates in a logged
 * request, but a fault's parameters are written as an object with one value per name.
 */
#include "tests/drive-service/RequestLog.h"

#include <nlohmann/json.hpp>

#include <strings.h>

namespace drivesvc {

namespace {

// Returns the first match in list order; later fields of the same name are reached through
// paramValues(). With a=1 and a=2 in the list, looking up "a" gives "1".
std::optional<std::string> findField(const Fields& fields, const std::string& name, bool ignoreCase)
{
    for (const auto& [key, value] : fields)
        if (ignoreCase ? strcasecmp(key.c_str(), name.c_str()) == 0 : key == name)
            return value;
    return std::nullopt;
}

// An absent key or a null leaves the target untouched, so the default from the struct stays in
// force. A value of the wrong type throws.
template <typename T> void readOptional(const nlohmann::json& j, const char* key, T& target)
{
    if (const auto it = j.find(key); it != j.end() && !it->is_null())
        it->get_to(target);
}

// Chosen for optional targets, being the more specialised overload. It reads the plain T and then
// fills the optional, so absent and null both leave the optional as it was.
template <typename T> void readOptional(const nlohmann::json& j, const char* key, std::optional<T>& target)
{
    if (const auto it = j.find(key); it != j.end() && !it->is_null())
        target = it->get<T>();
}

// An empty optional becomes null, so the key is still written and differs from a present but empty
// value.
template <typename T> nlohmann::json optionalValue(const std::optional<T>& value)
{
    return value ? nlohmann::json(*value) : nlohmann::json();
}

} // namespace

void to_json(nlohmann::json& j, const ReceivedPart& p)
{
    j = {{"name", p.name},
         {"fileName", optionalValue(p.fileName)},
         {"contentType", p.contentType},
         {"size", p.size},
         {"sha256", p.sha256}};
}

void from_json(const nlohmann::json& j, ReceivedPart& p)
{
    j.at("name").get_to(p.name);
    // The key itself must be there. Null means that no file name was sent, while "" is kept as a
    // present, empty name.
    if (const auto& fileName = j.at("fileName"); !fileName.is_null())
        p.fileName = fileName.get<std::string>();
    j.at("contentType").get_to(p.contentType);
    j.at("size").get_to(p.size);
    j.at("sha256").get_to(p.sha256);
}

void to_json(nlohmann::json& j, const LoggedRequest& r)
{
    // The field lists become arrays of [name, value] pairs rather than objects, which preserves
    // repeated names and their order.
    j = {{"seq", r.seq},
         {"method", r.method},
         {"host", r.host},
         {"rawPath", r.rawPath},
         {"path", r.path},
         {"rl", r.rl},
         {"query", r.query},
         {"params", r.params},
         {"headers", r.headers},
         {"bodySize", r.bodySize},
         {"bodyHead", r.bodyHead},
         {"bodySha256", r.bodySha256},
         {"parts", r.parts},
         {"status", r.status},
         {"fault", r.fault},
         {"answeredAtMicros", r.answeredAtMicros},
         {"receivedAtMicros", r.receivedAtMicros}};
}

void from_json(const nlohmann::json& j, LoggedRequest& r)
{
    // at() throws when a key is missing, so an incomplete record fails here instead of passing
    // with default values.
    j.at("seq").get_to(r.seq);
    j.at("method").get_to(r.method);
    j.at("host").get_to(r.host);
    j.at("rawPath").get_to(r.rawPath);
    j.at("path").get_to(r.path);
    j.at("rl").get_to(r.rl);
    j.at("query").get_to(r.query);
    j.at("params").get_to(r.params);
    j.at("headers").get_to(r.headers);
    j.at("bodySize").get_to(r.bodySize);
    j.at("bodyHead").get_to(r.bodyHead);
    j.at("bodySha256").get_to(r.bodySha256);
    j.at("parts").get_to(r.parts);
    j.at("status").get_to(r.status);
    j.at("fault").get_to(r.fault);
    // The two times are the exception to the required keys: a record without them reads as 0.
    r.answeredAtMicros = j.value("answeredAtMicros", std::int64_t{0});
    r.receivedAtMicros = j.value("receivedAtMicros", std::int64_t{0});
}

std::optional<std::string> LoggedRequest::header(const std::string& name) const
{
    // HTTP header names are case-insensitive, so "content-type" finds "Content-Type"; parameter
    // names below must match exactly.
    return findField(headers, name, true);
}

std::optional<std::string> LoggedRequest::param(const std::string& name) const
{
    return findField(params, name, false);
}

std::vector<std::string> LoggedRequest::paramValues(const std::string& name) const
{
    std::vector<std::string> values;
    for (const auto& [key, value] : params)
        if (key == name)
            values.push_back(value);
    return values;
}

nlohmann::json paramsJson(const Fields& params)
{
    // Starts as an object so that an empty list gives {} and not null. A repeated name keeps its
    // last value: a=1 and a=2 give {"a": "2"}.
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, value] : params)
        object[name] = value;
    return object;
}

void to_json(nlohmann::json& j, const Fault& f)
{
    j = {{"id", f.id},
         {"path", f.path},
         {"prefix", f.prefix},
         {"host", f.host},
         {"method", f.method},
         {"param", paramsJson(f.param)},
         {"code", optionalValue(f.code)},
         {"codeAsText", f.codeAsText},
         {"message", f.message},
         {"delayMs", f.delayMs},
         {"drop", f.drop},
         {"actThenDrop", f.actThenDrop},
         {"dropAfterBytes", f.dropAfterBytes},
         {"stallAfterBytes", f.stallAfterBytes},
         {"stallMs", f.stallMs},
         {"bytesPerSecond", f.bytesPerSecond},
         {"httpStatus", f.httpStatus},
         {"setCookies", f.setCookies},
         {"times", f.times},
         {"body", optionalValue(f.body)},
         {"contentType", f.contentType},
         {"ignoreRange", f.ignoreRange}};
}

// For example, {"path": "/x", "times": 1} changes two fields and leaves dropAfterBytes and
// stallAfterBytes at -1, which means never.
void from_json(const nlohmann::json& j, Fault& f)
{
    readOptional(j, "id", f.id);
    readOptional(j, "path", f.path);
    readOptional(j, "prefix", f.prefix);
    readOptional(j, "host", f.host);
    readOptional(j, "method", f.method);
    // Parameters are compared as text, so a value that is not a string is stored as its JSON text:
    // 5 becomes "5" and true becomes "true". Entries are appended to what f.param already holds,
    // and a param that is not an object is ignored.
    if (const auto param = j.find("param"); param != j.end() && param->is_object())
        for (const auto& [name, value] : param->items())
            f.param.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
    readOptional(j, "code", f.code);
    readOptional(j, "codeAsText", f.codeAsText);
    readOptional(j, "message", f.message);
    readOptional(j, "delayMs", f.delayMs);
    readOptional(j, "drop", f.drop);
    readOptional(j, "actThenDrop", f.actThenDrop);
    readOptional(j, "dropAfterBytes", f.dropAfterBytes);
    readOptional(j, "stallAfterBytes", f.stallAfterBytes);
    readOptional(j, "stallMs", f.stallMs);
    readOptional(j, "bytesPerSecond", f.bytesPerSecond);
    readOptional(j, "httpStatus", f.httpStatus);
    readOptional(j, "setCookies", f.setCookies);
    readOptional(j, "times", f.times);
    readOptional(j, "body", f.body);
    readOptional(j, "contentType", f.contentType);
    readOptional(j, "ignoreRange", f.ignoreRange);
}

} // namespace drivesvc
